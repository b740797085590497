/*
 * Exercises the container built at start-up in three situations: with a settings store handed in,
 * with none, and with a store whose file is slow to read. The fixture replaces the process-wide
 * store opener with one that works in a folder of the test's own, so a reader that finds no
 * override still lands there. A test then builds a container and reads providers through it,
 * driving the loop with runUntil wherever a value arrives asynchronously.
 */
#include "shell/startup/root_container.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/config/core_tweaks_notifier.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/json/json.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"
#include "shell/startup/session_hooks.h"
#include "support/file_faults.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Keeps two stores in separate files: the one behind the process-wide opener, and the one a test
// opens to hand to the container. That separation lets a test tell which of them a reader got.
class RootContainerTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // The process id and the test name keep simultaneous runs apart; the removal below clears what
    // an earlier run with the same id may have left.
    dir = fs::temp_directory_path() / ("qv-root-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "prefs.json";
    // The opener captures this fixture, so TearDown has to replace it before the fixture goes
    // away.
    resetPrefsStoreForTests([this] { return async::makeReady(processStore()); });
  }
  void TearDown() override {
    resetPrefsStoreForTests();
    AsyncTest::TearDown();
    fs::remove_all(dir);
  }
  // Opens the store on the first call and returns that same one afterwards, so a test can compare
  // it with what a reader received.
  PrefsStorePtr processStore() {
    if (!process) process = prefs::PrefsStore::openNow(dir / "process.json", "qv");
    return process;
  }
  PrefsStorePtr openStore() { return prefs::PrefsStore::openNow(file, "qv"); }

  fs::path dir;
  fs::path file;
  PrefsStorePtr process;
};

TEST_F(RootContainerTest, CarriesTheStartUpValues) {
  auto store = openStore();
  const PackageInfo info{"Quorvane", "com.quorvane.app", "1.0.0", "7", ""};
  auto root = buildRootContainer(false, info, store);
  EXPECT_EQ(root->read(preferencesOverrideProvider), std::optional<PrefsStorePtr>(store));
  EXPECT_FALSE(root->read(isTvProvider));
  EXPECT_EQ(root->read(packageInfoProvider), info);
  // The quit is the coordinator itself, not the stub.
  EXPECT_EQ(root->read(appQuitProvider), std::static_pointer_cast<AppQuit>(root->read(appShutdownProvider)));
  // These two modules have store providers of their own; both must yield the very store passed to
  // the start-up.
  EXPECT_EQ(root->read(coreTweaksSettingsProvider), store);
  EXPECT_EQ(root->read(routingSettingsStoreProvider), store);
  EXPECT_FALSE(root->read(isSignedInCheckProvider)());
}

TEST_F(RootContainerTest, WithoutOverridesTheStartUpValuesFail) {
  state::ProviderContainer bare;
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { (void)bare.read(isTvProvider); }, "isTvProvider must be overridden in main()"},
      {[&] { (void)bare.read(packageInfoProvider); }, "packageInfoProvider must be overridden in main()"},
  };
  for (const auto& [read, text] : cases) {
    try {
      read();
      ADD_FAILURE() << "no failure for " << text;
    } catch (const std::exception& e) {
      // Searches for the text instead of comparing the whole message, so wording around it does
      // not matter.
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  // The defaults of the hooks do nothing and the check answers false.
  bare.read(onSessionRevokedProvider)();
  bare.read(onSessionVanishedProvider)();
  EXPECT_FALSE(bare.read(isSignedInCheckProvider)());
  EXPECT_EQ(bare.read(preferencesOverrideProvider), std::nullopt);
}

TEST_F(RootContainerTest, TimedOutStoreLeavesTheOverrideEmptyButReadersGetTheProcessStore) {
  auto root = buildRootContainer(false, PackageInfo{}, std::nullopt);
  EXPECT_EQ(root->read(preferencesOverrideProvider), std::nullopt);
  // With the override empty, the lookup falls back to the process-wide opener, which SetUp bound
  // to processStore().
  auto got = preferencesFor(*root);
  EXPECT_EQ(async::runUntil(got), processStore());
}

// A settings file that takes longer than the start-up waits (a slow disk at login): the start
// goes on without it, and the routing profile and the core tweaks, read later, get their stored
// values once the file has been read; an edit made meanwhile is kept and written.
TEST_F(RootContainerTest, ASlowSettingsFileStillReachesTheRoutingProfileAndTheTweaks) {
  RoutingProfile stored;
  stored.selectedServer = "Amsterdam";
  stored.global = true;
  CoreTweaks tweaks;
  tweaks.fragmentEnabled = true;
  // The file is written by hand, not through a store, so the keys carry the "qv." prefix
  // themselves, and each value is a JSON text held as a string inside the outer JSON. This local
  // hides the fixture's path of the same name.
  const nlohmann::json file = {
      {"qv." + std::string(settings::routingProfile.key), json::compact(routingProfileToJson(stored))},
      {"qv." + std::string(settings::coreTweaks.key), json::compact(coreTweaksToJson(tweaks))},
  };
  const auto path = dir / "slow.json";
  test::SlowFile slow(path, file.dump());
  ASSERT_TRUE(slow.active());
  // Replaces the opener from SetUp with one that reads asynchronously. It has to be in place
  // before openPrefsStore() runs, or the store would be ready at once and nothing would time out.
  resetPrefsStoreForTests([path] { return prefs::PrefsStore::open(path, "qv"); });

  auto opening = openPrefsStore();
  // An empty result is the time-out. The rest of the test has meaning only if the file is still
  // unread here, hence the fatal assertion.
  ASSERT_EQ(async::runUntil(opening), std::nullopt) << "the store opened before the start-up's time-out";
  auto root = buildRootContainer(false, PackageInfo{}, std::nullopt);
  auto& routing = *root->read(routingProfileProvider.notifier());
  auto& coreTweaks = *root->read(coreTweaksProvider.notifier());
  auto seen = root->listen(routingProfileProvider, [](const RoutingProfile&) {});
  async::runPending();
  // Until the file is read the profile shows its defaults, not an error and not the stored server.
  EXPECT_EQ(root->read(routingProfileProvider), RoutingProfile{});
  EXPECT_FALSE(routing.ready().isReady()) << "hydrated before the file was read";
  // The user changes a tweak meanwhile: it shows at once and wins over the stored tweaks.
  CoreTweaks edited;
  // The stored tweaks turn on fragmentEnabled and the edit turns on muxEnabled, so comparing with
  // `edited` fails both if the stored value wins and if the two are merged.
  edited.muxEnabled = true;
  auto setting = coreTweaks.setCoreTweaks(edited);
  EXPECT_EQ(root->read(coreTweaksProvider), edited);

  // The file becomes readable from here on; both hydrations are then awaited, each for at most 20
  // s.
  slow.release();
  async::runUntil(routing.ready(), std::chrono::seconds(20));
  async::runUntil(coreTweaks.hydrated(), std::chrono::seconds(20));
  EXPECT_EQ(root->read(routingProfileProvider), stored);
  EXPECT_EQ(root->read(coreTweaksProvider), edited);
  const auto store = async::runUntil(processPrefsStore());
  // The container was built without a store, yet the module's provider now yields the one the
  // process opened late.
  EXPECT_EQ(root->read(routingSettingsStoreProvider), store);
  async::runUntil(store->whenPersisted());
  // The provider's state alone would not show that the edit was written; the store must hold it
  // too, in place of the tweaks read from the file.
  EXPECT_EQ(readSetting(*store, settings::coreTweaks), json::compact(coreTweaksToJson(edited)));
  (void)async::runUntil(setting);
  // Errors collected while the loop ran fail the test here, each with its own text.
  for (const auto& e : uncaught_) ADD_FAILURE() << textOf(e);
}

// A sign-in state the test sets, recording which hook reached it.
class RecordingSession final : public SessionHookPort {
 public:
  explicit RecordingSession(SessionKind k) : state(k) {}
  SessionKind kind() const override { return state; }
  void revoked() override { calls.push_back("revoked"); }
  void vanished() override { calls.push_back("vanished"); }
  SessionKind state;
  std::vector<std::string> calls;
};

// Who signs out is the session controller's rule; the root only carries each hook to its port.
TEST_F(RootContainerTest, SessionHooksReachTheBoundPort) {
  for (const auto kind : {SessionKind::signedIn, SessionKind::guest, SessionKind::signedOut}) {
    auto session = std::make_shared<RecordingSession>(kind);
    // The override is fixed when the container is built, so each kind gets a new container and a
    // new port.
    auto root = buildRootContainer(
        false, PackageInfo{}, std::nullopt,
        {sessionHookPortProvider.overrideWithValue(std::static_pointer_cast<SessionHookPort>(session))});
    // Only signedIn makes the check true; a guest session answers false, like a signed-out one.
    EXPECT_EQ(root->read(isSignedInCheckProvider)(), kind == SessionKind::signedIn);
    root->read(onSessionRevokedProvider)();
    root->read(onSessionVanishedProvider)();
    EXPECT_EQ(session->calls, (std::vector<std::string>{"revoked", "vanished"})) << static_cast<int>(kind);
  }
}

TEST_F(RootContainerTest, LocaleSettingFollowsTheStoredText) {
  // Each pair is the stored text and the setting expected from it. An empty text means the same as
  // a missing key: no language chosen.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {std::string("ru"), std::string("ru")},
      {std::string(""), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    // Each round opens the same file again, so the value of the previous round may still be in it;
    // that is why the last case removes the key instead of merely not writing it.
    auto store = openStore();
    if (stored) {
      auto wrote = store->setString(settings::locale.key, *stored);
      async::runUntil(wrote);
    } else {
      auto removed = store->remove(settings::locale.key);
      async::runUntil(removed);
    }
    auto root = buildRootContainer(false, PackageInfo{}, store);
    // The setting loads asynchronously, so the test awaits its future rather than reading the
    // state at once.
    auto locale = root->read(localeSettingProvider.future());
    EXPECT_EQ(async::runUntil(locale), expected);
  }
}

}  // namespace
}  // namespace qv
