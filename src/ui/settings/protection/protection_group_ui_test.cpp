// The Protection group and the transport switch in a real window over a real settings file:
// the kill switch that this platform cannot enforce, its helper form, the auto-switch clicked,
// and the system proxy's confirmation naming the stored local proxy port.
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "ui/settings/protection/protection_group.h"

#include <gtkmm/scrolledwindow.h>

#include "connection/kill_switch/kill_switch_controller.h"
#include "shell/app/shell_inputs.h"
#include "shell/settings/settings_list.h"
#include "support/app_look.h"
#include "support/fake_service/session_keyring.h"
#include "ui/settings/protection/protection_texts.h"
#include "ui/settings/protection/settings_screen_fixture.h"
#include "ui/settings/protection/transport_switching.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each test stores what it needs, calls open once and then works on `group`, a borrowed pointer:
// the widget belongs to the column in the window, so it dies when TearDown resets the window.
class ProtectionGroupTest : public test::SettingsScreenFixture {
 protected:
  ProtectionGroup* group = nullptr;

  // Returns void because ASSERT_TRUE needs that. `more` goes behind the fixture's own overrides
  // and has to be passed here, since the container is built before the group that reads it.
  void open(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn(),
            std::vector<state::Override> more = {}) {
    makeContainer(std::move(more));
    // The factory returns a plain Gtk::Widget*, and the cast is unchecked: it holds as long as
    // protectionGroup returns the group itself and not a wrapper around it.
    group = static_cast<ProtectionGroup*>(protectionGroup(*container));
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(16);
    column->pack_start(*group, Gtk::PACK_SHRINK);
    // As on its screen: in a scrolled column, so that the window keeps its size.
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*column);
    ASSERT_TRUE(show(*scroller, palette, std::move(language)));
  }
};

TEST_F(ProtectionGroupTest, TheKillSwitchStaysOffAndDisabledWhateverIsStored) {
  display.emplace("800x1000x24");
  // Stored as true before the group exists, so that an off row below shows the platform's limit
  // and not just an unset value.
  async::runUntil(store->setBool(settings::killSwitch.key, true));
  open();
  EXPECT_EQ(group->kind(), KillSwitchKind::none);
  SwitchRow& row = group->killSwitchRow();
  EXPECT_EQ(row.title(), "Kill switch");
  EXPECT_EQ(row.subtitle(), protectionTexts.en.killSwitchUnavailable);
  // Until the setting has loaded the row could be off merely because nothing was read. Waiting for
  // data, then draining the loop, gives a wrong reaction the time to appear.
  ASSERT_TRUE(test::pumpUntil([&] { return container->read(killSwitchEnabledProvider).hasData(); }));
  test::pumpPending();
  EXPECT_FALSE(row.value()) << "quor.kill_switch true from another installation";
  EXPECT_FALSE(row.enabled());
  EXPECT_FALSE(row.toggle().get_sensitive());

  // Neither the switch nor the row takes a click.
  ASSERT_TRUE(test::clickWidget(row.toggle()));
  ASSERT_TRUE(test::clickWidget(row.titleLabel()));
  // The clicks are real input, so they need time to arrive; checking at once would pass even if
  // the row did react.
  test::settleDisplay();
  test::pumpPending();
  EXPECT_FALSE(row.value());
  EXPECT_FALSE(row.toggle().get_active());
  // fileOnDisk waits for pending writes and opens the file anew, so this compares what was
  // persisted and not the store's memory.
  EXPECT_EQ(fileOnDisk()->getBool(settings::killSwitch.key), true) << "the stored value is left alone";
  EXPECT_FALSE(group->showsHelperNote());
}

// One full round trip, on by the switch and off by the title, each checked in the row, the live
// store and the file.
TEST_F(ProtectionGroupTest, TheAutoSwitchRowStoresItsSettingOnEachClick) {
  display.emplace("800x1000x24");
  open();
  SwitchRow& row = group->autoSwitchRow();
  EXPECT_EQ(row.title(), "Auto-switch location on failure");
  EXPECT_FALSE(row.value());
  ASSERT_TRUE(test::clickWidget(row.toggle()));
  // The row and the store may change in different turns of the loop, so the wait ends only when
  // both have the new value.
  ASSERT_TRUE(test::pumpUntil([&] { return row.value() && store->getBool(settings::autoFailover.key) == true; }));
  EXPECT_EQ(fileOnDisk()->getBool(settings::autoFailover.key), true);
  // A click on the title flips it back.
  ASSERT_TRUE(test::clickWidget(row.titleLabel()));
  ASSERT_TRUE(test::pumpUntil([&] { return !row.value() && store->getBool(settings::autoFailover.key) == false; }));
  EXPECT_EQ(fileOnDisk()->getBool(settings::autoFailover.key), false);
}

// The note needs three things at once: a helper, the setting on and the phase unavailable. The
// test adds them one after another, then takes the setting away. It clicks nothing and so opens no
// private display.
TEST_F(ProtectionGroupTest, WithAHelperTheSwitchFollowsTheSettingAndNotesAMissingService) {
  async::runUntil(store->setBool(settings::killSwitch.key, true));
  // This override alone turns the kind from none to helper; the same stored true now switches the
  // row on.
  open(AppPalette::light(), appLRu(), {helperServiceSupportedProvider.overrideWithValue(true)});
  EXPECT_EQ(group->kind(), KillSwitchKind::helper);
  SwitchRow& row = group->killSwitchRow();
  EXPECT_EQ(row.title(), "Аварийная блокировка сети");
  EXPECT_EQ(row.subtitle(), protectionTexts.ru.killSwitchHelper);
  EXPECT_TRUE(row.enabled());
  ASSERT_TRUE(test::pumpUntil([&] { return row.value(); }));
  EXPECT_FALSE(group->showsHelperNote()) << "nothing is unavailable yet";
  container->read(killSwitchProvider.notifier())
      ->setKillSwitchState({.phase = KillSwitchLockPhase::unavailable, .detail = std::string(kHelperNotReachable)});
  ASSERT_TRUE(test::pumpUntil([&] { return group->showsHelperNote(); }));
  EXPECT_EQ(group->helperNote().plainText(), protectionTexts.ru.helperMissingNote);
  // Off: the note goes with the setting.
  async::runUntil(container->read(killSwitchEnabledProvider.notifier())->setBoolSetting(false));
  // The test does not reset the phase, so the note has to go because of the setting.
  ASSERT_TRUE(test::pumpUntil([&] { return !row.value() && !group->showsHelperNote(); }));
}

// The transport switch's dialog over the real keyring, which holds the local proxy's password.
class TransportSwitchTest : public ProtectionGroupTest {
 protected:
  test::SessionKeyring keyring;
  std::optional<async::Future<bool>> switching;

  // Nothing stored gives nullopt, which tells a mode never written from TUN written explicitly.
  // Any stored text other than "proxy" counts as TUN.
  std::optional<VpnTransportMode> storedMode() {
    const auto text = fileOnDisk()->getString(settings::transportMode.key);
    if (!text) return std::nullopt;
    return *text == "proxy" ? VpnTransportMode::proxy : VpnTransportMode::tun;
  }
  // The future is kept in the fixture so that a test can poll it while it pumps the loop and
  // answers the dialog. A new call replaces the earlier future, so wait for that one first.
  void ask(VpnTransportMode mode) { switching = switchTransportMode(*group, *container, mode); }
};

// The stages share one session and build on each other: same mode, cancel, accept, back to TUN.
// Reordering them changes the expected stored mode and restart count.
TEST_F(TransportSwitchTest, TheProxyConfirmationNamesTheStoredPortAndCancelChangesNothing) {
  display.emplace("800x1000x24");
  async::runUntil(store->setInt(settings::localProxyPort.key, 20808));
  open();
  enterConnected();

  // The mode already set asks nothing.
  ask(VpnTransportMode::tun);
  ASSERT_TRUE(test::pumpUntil([&] { return switching->isReady(); }));
  EXPECT_FALSE(switching->value());
  EXPECT_EQ(test::topModal(), nullptr);

  ask(VpnTransportMode::proxy);
  ASSERT_TRUE(test::waitForModal());
  // Joins the text of each label in the dialog, one per line, so that title and message can be
  // searched together. The walker is a std::function because it calls itself by name.
  const std::string shown = [] {
    std::string all;
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w)) all += l->get_text() + "\n";
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) collect(*child);
    };
    collect(*test::topModal());
    return all;
  }();
  EXPECT_NE(shown.find("Switch to Proxy?"), std::string::npos) << shown;
  EXPECT_NE(shown.find("127.0.0.1:20808 (SOCKS5 or HTTP)"), std::string::npos) << shown;
  // 20808 does not contain 10808, so the stored port cannot trigger this search by accident.
  EXPECT_EQ(shown.find("10808"), std::string::npos) << shown;
  ASSERT_TRUE(writeShot("protection", "transport-confirm"));
  ASSERT_TRUE(test::answerModal("qv-confirm-cancel"));
  // answerModal returns once the dialog is gone; the coroutine waiting for the answer may finish
  // later, so its future is awaited separately.
  ASSERT_TRUE(test::pumpUntil([&] { return switching->isReady(); }));
  EXPECT_FALSE(switching->value());
  // The key is still absent: cancelling did not even write the old mode back.
  EXPECT_EQ(storedMode(), std::nullopt);
  EXPECT_TRUE(reconnects.empty()) << "the tunnel is left alone";

  // Enable stores the mode and restarts the live session.
  ask(VpnTransportMode::proxy);
  ASSERT_TRUE(test::waitForModal());
  ASSERT_TRUE(test::answerModal("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([&] { return switching->isReady(); }));
  EXPECT_TRUE(switching->value());
  EXPECT_EQ(storedMode(), VpnTransportMode::proxy);
  // Exactly one entry also shows that the same-mode request and the cancelled one added none.
  EXPECT_EQ(reconnects, std::vector<ConnectSource>{ConnectSource::transportSwitch});

  // Back to TUN restarts without a dialog.
  ask(VpnTransportMode::tun);
  ASSERT_TRUE(test::pumpUntil([&] { return switching->isReady(); }));
  EXPECT_TRUE(switching->value());
  EXPECT_EQ(test::topModal(), nullptr);
  EXPECT_EQ(storedMode(), VpnTransportMode::tun);
  // The list is never cleared: one restart from accepting plus one from going back makes 2.
  EXPECT_EQ(reconnects.size(), 2u);
}

class ProtectionGroupLook : public ProtectionGroupTest, public ::testing::WithParamInterface<test::Look> {};

// No reference image is compared: the test passes when the window is drawn and the PNG is larger
// than 4000 bytes. The look's name in the file name keeps the looks from overwriting each other.
TEST_P(ProtectionGroupLook, DrawsBothRows) {
  const test::Look look = GetParam();
  open(look.palette(), look.texts());
  ASSERT_TRUE(writeShot("protection", fmt::format("protection-{}", look.name)));
}

INSTANTIATE_TEST_SUITE_P(Themes, ProtectionGroupLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
