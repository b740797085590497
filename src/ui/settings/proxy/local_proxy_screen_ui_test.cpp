// The local proxy screen in a real window under the application's overlay, over a real settings
// file, the real keyring daemon and the real connection controller: typed ports, the switches
// and their dialogs clicked, the sections of a connected session, and the screen in both themes
// and both languages for review.
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "ui/settings/proxy/local_proxy_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "connection/controller/session_testing.h"
#include "core/config/plan/core_config_builder.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/fake_service/session_keyring.h"
#include "support/app_container.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/settings/protection/transport_switching.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/settings/proxy/lan_addresses.h"
#include "ui/settings/proxy/local_proxy_texts.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The dialog opened last, or null when none is open; the helpers below count on the null to see a
// dialog go.
ModalRoute* topRoute() { return ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back(); }

// Every label's text under the widget, in tree order.
void collectLabels(Gtk::Widget& root, Strings& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) out.push_back(label->get_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : c->get_children()) collectLabels(*child, out);
  }
}

// Empty both without a toast and for an entry that has no state yet, so waiting for a text also
// waits for the toast to be built.
std::string toastText() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

// Each test may write preferences and pick a display, then calls open, which starts the container
// and shows the screen in a window. Values written to the store before open are what the notifiers
// load at their start. The helpers that click or type return false on failure instead of ending
// the test, so callers wrap them in ASSERT_TRUE.
class LocalProxyScreenTest : public ::testing::Test {
 protected:
  std::optional<test::PrivateDisplay> display;
  test::SessionKeyring keyring;
  test::AppContainer app{"qv-local-proxy-"};
  const PrefsStorePtr& store = app.prefs();  // the running launch's store
  std::vector<std::string> lan = {"192.168.1.5"};
  std::vector<ConnectSource> reconnects;
  std::unique_ptr<test::TestWindow> window;
  LocalProxyScreen* screen = nullptr;

  // Toast state belongs to the process, not to the window, so it is cleared before and after each
  // test.
  void SetUp() override { resetToastsForTests(); }
  void TearDown() override {
    // The window goes first: its screen holds a reference to the container and watches its
    // providers. The display goes last, since widgets need it until they are gone.
    window.reset();
    app.stop();
    resetToastsForTests();
    display.reset();
  }

  // Swaps a few providers: the LAN addresses come from the fixture, and a reconnect is just
  // recorded and counts as done at once. The settings notifier is left as it is, so changes reach
  // the store and the keyring.
  void open(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn()) {
    app.start({
        coreConfigBuilderProvider.overrideWith([d = app.folder()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[d] { return d; }}, defaultCoreBuildHooks());
        }),
        isTvProvider.overrideWithValue(false),
        routingSettingsStoreProvider.overrideWithValue(app.prefs()),
        lanAddressesProvider.overrideWith([this](state::Ref&) { return lan; }),
        reconnectToApplyPortProvider.overrideWithValue(ReconnectToApply([this](ConnectSource source) {
          reconnects.push_back(source);
          return async::makeReady();
        })),
    });
    screen = static_cast<LocalProxyScreen*>(localProxyScreen(*app));
    // The fields' classes are the theme sheet's, as in the application.
    ASSERT_TRUE(test::showOnAppPage(window, *screen, palette, std::move(language)));
    // The settings load asynchronously and the rows don't exist before that; after this wait tests
    // use enableRow and its siblings without a null check.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->enableRow() != nullptr; }));
  }

  LocalProxySettings settings() { return app->read(localProxySettingsProvider).value(); }
  // Waits for pending writes and then reads the file through a second store, so a test sees what
  // was saved and not what the running store holds in memory.
  std::shared_ptr<prefs::PrefsStore> fileOnDisk() {
    async::runUntil(store->whenPersisted());
    return prefs::PrefsStore::openNow(app.settingsFile(), "qv");
  }
  // Sets the shown status and the listeners by hand, so each test chooses what the session runs.
  // The watches on both fire, and the pump lets queued work finish before the screen is examined.
  void enterConnected(std::vector<ProxyListener> listeners) {
    test::SessionDriver::show(*app->read(connectionControllerProvider.notifier()), ConnectionStatus::connected,
                              "Oslo");
    app->read(proxyListenersProvider.notifier())->update([&](auto) { return listeners; });
    test::pumpPending();
  }
  // Open and at rest, so that its buttons are where a click lands.
  bool waitForDialog() {
    return test::pumpUntil([] {
      ModalRoute* route = topRoute();
      // A click on a dialog that is closing or still moving could miss its button, so the
      // animation must have come to rest at 1.
      if (!route || route->closing() || route->animation().isAnimating() || route->animation().value() != 1.0) return false;
      Gtk::Button* accept = test::findNamedButton(*route, "qv-confirm-accept");
      return accept && accept->get_mapped();
    });
  }
  // Scrolls the screen so that the widget is in the window, where a click lands.
  bool reveal(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    if (!widget.translate_coordinates(screen->scrolledColumn(), 0, 0, x, y)) return false;
    auto adjustment = screen->scroller().get_vadjustment();
    // Leaves 200 pixels above the widget where the content allows: a row at 500 scrolls to 300,
    // one at 150 to the top, as the value is held at 0.
    adjustment->set_value(std::max(0, y - 200));
    test::settleDisplay();
    return test::waitForFrame(GTK_WIDGET(window->window()));
  }
  bool answerDialog(const char* button) {
    // Requires an open dialog, since the top route is dereferenced; success means that no dialog
    // is left open.
    auto* b = test::findNamedButton(*topRoute(), button);
    return b && test::clickWidget(*b) && test::pumpUntil([] { return topRoute() == nullptr; });
  }
  // Focuses the port field, clears it and types the text, then the key that commits.
  bool typePort(const std::string& text, const std::string& commitKey) {
    auto* field = screen->portField();
    if (!field) return false;
    // The keys go to the focused field; the focus itself is given directly (a click on an
    // entry of an already active window is not what is under test here).
    field->grab_focus();
    if (!test::pumpUntil([&] { return field->has_focus(); })) return false;
    // Selects all and deletes, so the typed text replaces the old port; an empty text leaves the
    // field empty at the commit.
    if (!test::pressKeys(*field, "ctrl+a BackSpace")) return false;
    if (!text.empty() && !test::typeText(*field, text)) return false;
    // True means that the keys were sent. The commit runs as a coroutine, so the callers wait for
    // its effect.
    return test::pressKeys(*field, commitKey);
  }
};

TEST_F(LocalProxyScreenTest, AFreshInstallationShowsTheDefaultsWithoutASession) {
  open();
  const auto& en = localProxyTexts.en;
  EXPECT_EQ(screen->titleLabel().get_text(), "Local proxy");
  EXPECT_EQ(screen->enableRow()->title(), en.enable);
  EXPECT_FALSE(screen->enableRow()->value());
  EXPECT_TRUE(screen->enableRow()->enabled());
  EXPECT_TRUE(screen->authRow()->value()) << "authentication is on by default";
  EXPECT_TRUE(screen->authRow()->enabled());
  EXPECT_FALSE(screen->lanRow()->value());
  EXPECT_EQ(screen->portField()->get_text(), "10808");
  // The username and password are made at the first load, so the expected rows are built from the
  // loaded settings and not from constants.
  const auto s = settings();
  EXPECT_EQ(screen->shownValues(),
            (Strings{"Address=127.0.0.1:10808", "Username=" + s.user,
                     "Password=" + SecretValueRow::shownValue(s.pass, true)}));
  EXPECT_EQ(screen->shownNotes(), (Strings{std::string(en.portNote), std::string(en.nextConnectionNote)}));
  EXPECT_FALSE(screen->showsRunningGroup());
  EXPECT_EQ(screen->reconnectButton(), nullptr);
  // The fresh password went to the keyring, not to the settings file.
  EXPECT_EQ(async::runUntil(KeyringSecureStorage().read(std::string(settings::localProxyPassSecret.key))), s.pass);
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key));
}

TEST_F(LocalProxyScreenTest, TypedPortsOutsideTheRangeAreRefusedAndTheSavedPortComesBack) {
  display.emplace("800x1000x24");
  open();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  struct Case {
    std::string typed;
    const char* key;
    std::optional<std::int64_t> stored;  // none: refused
  };
  // 1023 and 65536 lie one step outside the range, 1024 and 65535 on its edges. The Tab case
  // commits by leaving the field, the others by Enter.
  const std::vector<Case> cases = {
      {"1023", "Return", std::nullopt}, {"65536", "Return", std::nullopt}, {"", "Return", std::nullopt},
      {"1024", "Return", 1024},         {"65535", "Tab", 65535},          {"8o8o", "Return", std::nullopt},
  };
  // Holds the last accepted port, which a refused one must bring back: after 65535, the refused
  // 8o8o returns the field to 65535.
  std::int64_t saved = 10808;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed + " " + c.key);
    // Clears the earlier refusal, whose text would otherwise satisfy the wait below at once.
    resetToastsForTests();
    ASSERT_TRUE(typePort(c.typed, c.key));
    if (c.stored) {
      ASSERT_TRUE(test::pumpUntil([&] { return settings().port == *c.stored; }));
      saved = *c.stored;
      EXPECT_EQ(fileOnDisk()->getInt(settings::localProxyPort.key), saved);
      EXPECT_EQ(screen->shownValues().front(), fmt::format("Address=127.0.0.1:{}", saved));
      EXPECT_EQ(toastText(), "") << "no reconnect offer after a port change";
    } else {
      ASSERT_TRUE(test::pumpUntil([&] { return toastText() == "Enter a port between 1024 and 65535"; }));
      // The screen puts the port back before it shows the toast, so this holds as soon as the
      // toast is there.
      EXPECT_EQ(screen->portField()->get_text(), std::to_string(saved));
      EXPECT_EQ(settings().port, saved);
    }
  }
  // Letters never get into the field: "8o8o" arrived as "88".
  EXPECT_EQ(fileOnDisk()->getInt(settings::localProxyPort.key), 65535);
}

TEST_F(LocalProxyScreenTest, AStoredPortOutsideTheRangeShowsTheDefaultAndStaysUntilCommitted) {
  // Port 80 is below the range, so the loaded value falls back to the default while the file keeps
  // 80. Opening the screen alone writes nothing to that key.
  async::runUntil(store->setInt(settings::localProxyPort.key, 80));
  open();
  EXPECT_EQ(screen->portField()->get_text(), "10808");
  EXPECT_EQ(fileOnDisk()->getInt(settings::localProxyPort.key), 80);
}

TEST_F(LocalProxyScreenTest, AStoredUsernameWithoutAPasswordGetsANewPair) {
  // A name with an empty password is half a pair. Both values are stored before open, so the new
  // pair is made during the load.
  async::runUntil(store->setString(settings::localProxyUser.key, "quorvane_abcdef"));
  async::runUntil(store->setString(settings::localProxyPass.key, ""));
  open();
  const auto s = settings();
  EXPECT_NE(s.user, "quorvane_abcdef") << "a username alone is replaced with its password";
  EXPECT_EQ(s.user.rfind("quorvane_", 0), 0u);
  EXPECT_EQ(s.pass.size(), 16u);
  EXPECT_EQ(screen->shownValues().at(1), "Username=" + s.user);
  EXPECT_EQ(fileOnDisk()->getString(settings::localProxyUser.key), s.user);
  EXPECT_EQ(async::runUntil(KeyringSecureStorage().read(std::string(settings::localProxyPassSecret.key))), s.pass);
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key)) << "the empty one leaves the file too";
}

TEST_F(LocalProxyScreenTest, NetworkAccessTurnsAuthenticationOnAndLocksIt) {
  display.emplace("800x1000x24");
  // Starts with authentication off, so that its turning on can come only from the network switch.
  async::runUntil(store->setBool(settings::localProxyAuth.key, false));
  open();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  EXPECT_FALSE(screen->authRow()->value());
  EXPECT_EQ(screen->resetCredentialsButton(), nullptr) << "no credentials shown while not in force";

  ASSERT_TRUE(reveal(screen->lanRow()->toggle()));
  ASSERT_TRUE(test::clickWidget(screen->lanRow()->toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return settings().lan; }));
  EXPECT_TRUE(settings().auth);
  // The published setting can be ahead of the store, so the store is polled before the file is
  // read.
  ASSERT_TRUE(test::pumpUntil([&] { return store->getBool(settings::localProxyAuth.key) == true; }));
  EXPECT_EQ(fileOnDisk()->getBool(settings::localProxyAuth.key), true);
  EXPECT_EQ(fileOnDisk()->getBool(settings::localProxyLan.key), true);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->authRow()->value(); }));
  EXPECT_FALSE(screen->authRow()->enabled()) << "cannot be turned off while network access is on";
  const auto& en = localProxyTexts.en;
  const auto values = screen->shownValues();
  EXPECT_NE(std::find(values.begin(), values.end(), "Address for other devices=192.168.1.5:10808"), values.end());
  const auto notes = screen->shownNotes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), std::string(en.firewallNote)), notes.end());

  // Clicks the title this time: the row's text works the switch too.
  ASSERT_TRUE(reveal(screen->lanRow()->titleLabel()));
  ASSERT_TRUE(test::clickWidget(screen->lanRow()->titleLabel()));
  ASSERT_TRUE(test::pumpUntil([&] { return !settings().lan; }));
  EXPECT_TRUE(settings().auth) << "turning network access off leaves authentication on";
  EXPECT_TRUE(screen->authRow()->enabled());
}

TEST_F(LocalProxyScreenTest, TurningAuthenticationOffAsksFirstAndTurningItOnAsksNothing) {
  display.emplace("800x1000x24");
  open();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  const auto before = settings();
  ASSERT_TRUE(before.auth);
  // Only a connected screen offers a reconnect, so the session must be there before the switch is
  // touched.
  enterConnected({{"mixed-in", "127.0.0.1", 10808, before.user, before.pass}});
  ASSERT_TRUE(test::pumpUntil([&] { return screen->reconnectButton() != nullptr; }));
  const auto& en = localProxyTexts.en;
  Gtk::Switch& toggle = screen->authRow()->toggle();

  // Declined: the switch shows the setting again and nothing is stored or offered.
  ASSERT_TRUE(reveal(toggle));
  ASSERT_TRUE(test::clickNearCentre(toggle, 0));
  ASSERT_TRUE(waitForDialog());
  Strings texts;
  collectLabels(*topRoute(), texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(en.requireAuth)), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(en.authOffMessage)), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(en.authOffConfirm)), texts.end());
  EXPECT_TRUE(settings().auth) << "nothing changes before the answer";
  ASSERT_TRUE(answerDialog("qv-confirm-cancel"));
  // Checks the row and the widget inside it: the click has flipped the switch, and the screen must
  // set it back although the setting didn't change.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->authRow()->value() && toggle.get_active(); }));
  // Lets anything still queued run, so that a late write or toast would show up in the checks
  // below.
  test::pumpPending();
  EXPECT_TRUE(settings().auth);
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyAuth.key)) << "a declined turn-off writes nothing";
  EXPECT_EQ(toastText(), "");
  EXPECT_NE(screen->resetCredentialsButton(), nullptr);

  // Confirmed: stored off, the credentials go from the screen, and the reconnect is offered.
  ASSERT_TRUE(reveal(toggle));
  ASSERT_TRUE(test::clickNearCentre(toggle, 1));
  ASSERT_TRUE(waitForDialog());
  ASSERT_TRUE(answerDialog("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([&] { return !settings().auth && !screen->authRow()->value(); }));
  EXPECT_EQ(fileOnDisk()->getBool(settings::localProxyAuth.key), false);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->resetCredentialsButton() == nullptr; }));
  const auto values = screen->shownValues();
  // Looks for the label alone, so a masked password would be found too.
  EXPECT_EQ(std::find_if(values.begin(), values.end(), [](const std::string& v) { return v.rfind("Password=", 0) == 0; }),
            values.end())
      << "no password shown while not in force";
  // The offer comes last, after the setter has finished, and so needs a wait of its own.
  ASSERT_TRUE(test::pumpUntil([&] { return toastText() == en.nextConnectionNote; }));
  ASSERT_NE(currentToastEntry()->state->actionButton(), nullptr) << "connected: the toast offers a reconnect";
  EXPECT_EQ(settings().user, before.user) << "the pair is kept for when it is turned on again";

  // Turning it on again asks nothing. The toast leaves first: it lies over the rows.
  removeToastEntry(currentToastEntry());
  resetToastsForTests();
  ASSERT_TRUE(reveal(toggle));
  ASSERT_TRUE(test::clickNearCentre(toggle, 2));
  ASSERT_TRUE(test::pumpUntil([&] { return settings().auth; }));
  EXPECT_EQ(topRoute(), nullptr);
  EXPECT_EQ(fileOnDisk()->getBool(settings::localProxyAuth.key), true);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->resetCredentialsButton() != nullptr; }));
  EXPECT_EQ(settings().pass, before.pass);
}

TEST_F(LocalProxyScreenTest, ProxyModeKeepsTheProxyOnAndExplainsTheOpenLoopback) {
  async::runUntil(store->setString(settings::transportMode.key, "proxy"));
  open();
  // The mode reaches the screen by its own watch, possibly after the settings that open waits for;
  // hence the wait for the switch.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->enableRow()->value(); }));
  EXPECT_FALSE(screen->enableRow()->enabled());
  EXPECT_FALSE(settings().enabled) << "the stored value is left as it is";
  const auto& en = localProxyTexts.en;
  const auto notes = screen->shownNotes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), std::string(en.enableProxyModeNote)), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), std::string(en.authProxyModeNote)), notes.end());
}

TEST_F(LocalProxyScreenTest, AConnectedSessionShowsItsListenersAndOffersAReconnect) {
  display.emplace("800x1000x24");
  async::runUntil(store->setBool(settings::localProxyLan.key, true));
  open();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  const auto before = settings();
  // The LAN listener runs on 10810 while 10808 is stored. The difference shows which port an
  // address row takes.
  enterConnected({{"mixed-in", "127.0.0.1", 10808, std::nullopt, std::nullopt},
                  {"mixed-lan", "0.0.0.0", 10810, before.user, before.pass}});
  ASSERT_TRUE(test::pumpUntil([&] { return screen->showsRunningGroup() && screen->reconnectButton(); }));
  const auto values = screen->shownValues();
  // The running session's rows come last on screen, after those of the address, the credentials
  // and network access.
  EXPECT_EQ(Strings(values.end() - 2, values.end()),
            (Strings{"Address=127.0.0.1:10808", "Address for other devices=192.168.1.5:10810"}));
  // The same text ends the list as a listener row, so a find that stops at the last element would
  // mean that the network section lacks it. It must be met earlier, which shows that this section
  // uses 10810 too.
  EXPECT_NE(std::find(values.begin(), values.end(), "Address for other devices=192.168.1.5:10810"), values.end() - 1)
      << "the LAN address names the session's LAN port";

  ASSERT_TRUE(reveal(*screen->reconnectButton()));
  ASSERT_TRUE(test::clickWidget(*screen->reconnectButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return reconnects.size() == 1; }));
  EXPECT_EQ(reconnects.front(), ConnectSource::proxySettings);

  // Reset asks, stores a new pair in the keyring, and offers the reconnect.
  ASSERT_TRUE(reveal(*screen->resetCredentialsButton()));
  ASSERT_TRUE(test::clickWidget(*screen->resetCredentialsButton()));
  ASSERT_TRUE(waitForDialog());
  ASSERT_TRUE(answerDialog("qv-confirm-accept"));
  // The offer comes once the new pair is stored.
  ASSERT_TRUE(test::pumpUntil([&] { return toastText() == "Changes take effect on the next connection."; }));
  EXPECT_NE(settings().pass, before.pass);
  EXPECT_NE(settings().user, before.user);
  EXPECT_EQ(async::runUntil(KeyringSecureStorage().read(std::string(settings::localProxyPassSecret.key))), settings().pass);
  EXPECT_FALSE(fileOnDisk()->contains(settings::localProxyPass.key));

  // The password shows in the clear only once revealed.
  ASSERT_TRUE(test::pumpUntil([&] {
    // The row is redrawn after the settings change, so the new password is polled for in its
    // masked form.
    const auto v = screen->shownValues();
    return std::find(v.begin(), v.end(), "Password=" + SecretValueRow::shownValue(settings().pass, true)) != v.end();
  }));
  EXPECT_FALSE(screen->passwordRevealed());
}

// The screen as it looks in both themes and both languages, for review (beside the build).

class LocalProxyScreenLook : public LocalProxyScreenTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(LocalProxyScreenLook, DrawsEverySection) {
  const test::Look look = GetParam();
  test::useAppFonts();
  // Both values are written before open so that the first drawing already has the network section
  // and the enabled proxy.
  async::runUntil(store->setBool(settings::localProxyLan.key, true));
  async::runUntil(store->setBool(settings::localProxyEnabled.key, true));
  open(look.palette(), look.texts());
  // One open and one protected listener bring both lock icons into the picture.
  enterConnected({{"mixed-in", "127.0.0.1", 10808, std::nullopt, std::nullopt},
                  {"mixed-lan", "0.0.0.0", 10808, settings().user, settings().pass}});
  ASSERT_TRUE(test::pumpUntil([&] { return screen->showsRunningGroup(); }));
  // Shows that the language of this look has reached the screen before the picture is taken.
  EXPECT_EQ(screen->enableRow()->title(), look.russian ? "Включить локальный прокси" : "Enable local proxy");
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  const fs::path path = fs::path(test::shotsDirectory("local_proxy")) / fmt::format("local-proxy-{}.png", look.name);
  // Written beside and renamed into place: runs of this program side by side share the folder.
  fs::path partial = path;
  // The process number keeps two runs from writing to one partial file; the rename within one
  // folder then replaces the old picture in a single step.
  partial += fmt::format(".{}.part", getpid());
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), partial.string()));
  // A small floor on the size catches a picture that is empty or almost so.
  EXPECT_GT(fs::file_size(partial), 4000u);
  fs::rename(partial, path);
}

INSTANTIATE_TEST_SUITE_P(Themes, LocalProxyScreenLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
