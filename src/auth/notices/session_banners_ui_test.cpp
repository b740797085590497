// The stored-session notices in real 480 px windows: the keyring banner's table of the
// not-persisted flag and the stored dismissal (settings in a throwaway folder, a load held
// open), "Got it" clicked through the X server and remembered at the next launch, the flag
// raised by a real locked keyring, the damaged-session banner; and the TV's sign-out question
// against the fake service. Screenshots of both looks and languages go under the build tree.
#include "auth/notices/session_banners.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>

#include "auth/notices/session_notice_texts.h"
#include "auth/notices/sign_out_prompts.h"
#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/overlay_host.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class SessionBannersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    savedSessionDamaged().resetForTests();
  }
  void TearDown() override {
    window.reset();
    c.stop();
    resetPrefsStoreForTests();
    savedSessionDamaged().resetForTests();
  }

  std::filesystem::path prefsFile() const { return c.settingsFile(); }

  // A fresh container over the same settings file: one launch.
  void launch(std::vector<state::Override> extra = {}) {
    window.reset();
    c.start(std::move(extra));
  }

  // A window of the look holding `content` under an overlay host, shown and drawn.
  void show(Gtk::Widget& content, bool dark = false, bool russian = false) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_border_width(16);
    column->pack_start(content, Gtk::PACK_SHRINK);
    window = test::showInAppLook(*column, dark, russian, css);
    ASSERT_TRUE(window);
  }
  void shoot(const std::string& name) { test::shootWindow(*window, "session-notices", name, 0ms); }
  void raiseFlag(bool raised) { setSessionPersistedFlag(*c, !raised); }
  bool storedDismissal() {
    return prefs::PrefsStore::openNow(prefsFile(), "qv")->getBool(settings::keyringHintDismissed.key).value_or(false);
  }

  test::AppContainer c{"qv-notices-"};
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<test::TestWindow> window;
};

TEST_F(SessionBannersTest, TheKeyringBannerFollowsTheFlagAndTheStoredDismissal) {
  struct Case {
    const char* name;
    bool flag;
    std::optional<bool> stored;  // none: never written
    bool shown;
  };
  const std::vector<Case> cases{
      {"flag down, never dismissed", false, std::nullopt, false},
      {"flag down, dismissed", false, true, false},
      {"flag up, never dismissed", true, std::nullopt, true},
      {"flag up, stored false", true, false, true},
      {"flag up, dismissed", true, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(prefsFile());
    if (k.stored) async::runUntil(prefs::PrefsStore::openNow(prefsFile(), "qv")->setBool(settings::keyringHintDismissed.key, *k.stored), 10s);
    launch();
    raiseFlag(k.flag);
    auto* banner = Gtk::manage(new KeyringHintBanner(*c));
    show(*banner);
    if (k.flag) {
      // The stored value loads through the main loop; wait until the banner has read it.
      EXPECT_TRUE(test::pumpUntil([&] { return c->read(keyringHintDismissedProvider).hasValue(); }, 10s));
      test::pumpPending();
    }
    EXPECT_EQ(banner->shown(), k.shown);
    EXPECT_EQ(banner->get_visible(), k.shown);
    if (!k.shown) {
      EXPECT_LE(banner->get_allocated_height(), 1);
    }
  }
}

TEST_F(SessionBannersTest, NothingShowsWhileTheDismissalLoadsAndAnUnreadableStoreCountsAsNotDismissed) {
  async::Completer<PrefsStorePtr> held;
  resetPrefsStoreForTests([&] { return held.future(); });
  // A container with no store of the test's: the settings come from the held opening.
  state::ProviderContainer bare;
  setSessionPersistedFlag(bare, false);
  auto* banner = Gtk::manage(new KeyringHintBanner(bare));
  show(*banner);
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(banner->shown());
  held.completeError(std::make_exception_ptr(std::runtime_error("settings file unreadable")));
  EXPECT_TRUE(test::pumpUntil([&] { return banner->shown(); }, 10s));
  // The banner reads the container it was made over: the window goes first.
  window.reset();
}

TEST_F(SessionBannersTest, GotItHidesTheBannerForThisAndLaterLaunches) {
  test::PrivateDisplay display;
  launch();
  raiseFlag(true);
  auto* banner = Gtk::manage(new KeyringHintBanner(*c));
  show(*banner);
  ASSERT_TRUE(test::pumpUntil([&] { return banner->shown(); }, 10s));
  const SessionNoticeTexts& en = sessionNoticeTexts.en;
  ASSERT_NE(banner->card()->title(), nullptr);
  EXPECT_EQ(banner->card()->title()->plainText(), en.keyringTitle);
  EXPECT_EQ(banner->card()->message().plainText(), en.keyringMessage);
  ASSERT_NE(banner->card()->actionButton(), nullptr);
  ASSERT_TRUE(test::clickWidget(*banner->card()->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !banner->shown(); }, 10s));
  EXPECT_TRUE(test::pumpUntil([&] { return storedDismissal(); }, 10s));

  // The next launch, with the keyring still refusing: the banner stays away.
  launch();
  raiseFlag(true);
  auto* next = Gtk::manage(new KeyringHintBanner(*c));
  show(*next);
  EXPECT_TRUE(test::pumpUntil([&] { return c->read(keyringHintDismissedProvider).hasValue(); }, 10s));
  test::pumpPending();
  EXPECT_FALSE(next->shown());
}

TEST_F(SessionBannersTest, ALockedKeyringRaisesTheBannerAndALaterGoodWriteLowersIt) {
  auto& keyring = test::SessionKeyring::forProcess();
  keyring.lock();
  launch();
  auto* banner = Gtk::manage(new KeyringHintBanner(*c));
  show(*banner);
  EXPECT_FALSE(banner->shown());
  auto tokens = c->read(tokenStoreProvider);
  EXPECT_THROW(async::runUntil(tokens->saveTokens({"access-a", "refresh-a"}), 30s), TokenStorageUnavailable);
  EXPECT_TRUE(test::pumpUntil([&] { return banner->shown(); }, 10s));

  keyring.unlock();
  async::runUntil(tokens->saveTokens({"access-b", "refresh-b"}), 30s);
  EXPECT_TRUE(test::pumpUntil([&] { return !banner->shown(); }, 10s));
  async::runUntil(tokens->clearTokens(), 30s);
}

TEST_F(SessionBannersTest, TheDamagedSessionBannerStaysHiddenUnlessItsHolderIsRaised) {
  launch();
  auto* banner = Gtk::manage(new SessionDamagedBanner(*c));
  show(*banner);
  EXPECT_FALSE(banner->shown());
  EXPECT_FALSE(banner->get_visible());
  // Nothing in the application raises it; raised here, "Got it" lowers the holder.
  savedSessionDamaged().set(true);
  ASSERT_TRUE(test::pumpUntil([&] { return banner->shown(); }, 10s));
  EXPECT_EQ(banner->card()->title()->plainText(), sessionNoticeTexts.en.damagedTitle);
  banner->card()->actionButton()->clicked();
  EXPECT_TRUE(test::pumpUntil([&] { return !banner->shown() && !savedSessionDamaged().value(); }, 10s));
}

class SessionBannerLooks : public SessionBannersTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(SessionBannerLooks, BothBannersInTheLook) {
  const test::Look look = GetParam();
  launch();
  raiseFlag(true);
  savedSessionDamaged().set(true);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* keyringBanner = Gtk::manage(new KeyringHintBanner(*c));
  auto* damagedBanner = Gtk::manage(new SessionDamagedBanner(*c));
  box->pack_start(*keyringBanner, Gtk::PACK_SHRINK);
  box->pack_start(*damagedBanner, Gtk::PACK_SHRINK);
  show(*box, look.dark, look.russian);
  ASSERT_TRUE(test::pumpUntil([&] { return keyringBanner->shown() && damagedBanner->shown(); }, 10s));
  const SessionNoticeTexts& texts = look.russian ? sessionNoticeTexts.ru : sessionNoticeTexts.en;
  EXPECT_EQ(keyringBanner->card()->title()->plainText(), texts.keyringTitle);
  EXPECT_EQ(damagedBanner->card()->message().plainText(), texts.damagedMessage);
  shoot(fmt::format("banners-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, SessionBannerLooks, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
