// The session controller against the fake Quorvane service and a real keyring, with its wipe
// bound to the application's real steps in a throwaway data folder: the launch table, the
// sign-out road with its owed mark, the hooks' one purge and the guards of late answers.
#include "auth/session/session_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "auth/session/auth_api.h"
#include "auth/session/session_notifiers.h"
#include "auth/session/sign_out_owed.h"
#include "auth/session/user_profile_cache.h"
#include "auth/session/wipe/sign_out_wipe_steps.h"
#include "features/account/avatar/avatar_cache.h"
#include "shell/settings/app_dirs.h"
#include "features/routing/profile/routing_settings.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/api/session_end_hooks.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "features/subscriptions/state/subscription_state.h"
#include "shell/settings/settings_list.h"
#include "shell/settings/wipe_step.h"
#include "support/app_container.h"
#include "ui/kit/rich_text/network_image.h"
#include "support/app_log_lines.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;

// Unix time in whole seconds, the unit in which startSession takes a pair's expiry: now + 3600
// gives a pair good for an hour, now - 10 one that is already due for a refresh.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each test plays one or more launches of the application. What has to survive a restart (the
// settings file, the data folder, the keyring, the fake service) stays for the whole test, while
// launch() replaces the provider container and with it everything the controller held in memory.
// Sign-out steps are the real ones, wrapped so that a test can see which of them started and in
// what order.
class SessionControllerTest : public async::AsyncTest {
 protected:
  // The keyring is shared by the whole process, so a pair or guest links left by an earlier test
  // would turn the next launch into a signed-in or guest one. Both are removed before a test
  // starts.
  void SetUp() override {
    AsyncTest::SetUp();
    async::runUntil(directTokens().clearTokens(), 20s);
    async::runUntil(KeyringSecureStorage().remove(std::string(settings::guestLinks.key)), 20s);
  }
  // A purge still running uses the container, so it is waited for before the stop. The unlock
  // comes last because a test may end with the keyring locked, and the next SetUp has to write to
  // it.
  void TearDown() override {
    settle();
    c.stop();
    test::SessionKeyring::forProcess().unlock();
    AsyncTest::TearDown();
  }

  // A token store of its own over the same keyring, apart from the one in the container, so that
  // the checks see what is really stored and not what the controller believes.
  static TokenStore directTokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  void storePair(const FakeService::Pair& p) { async::runUntil(directTokens().saveTokens({p.access, p.refresh}), 20s); }
  std::optional<TokenPair> storedPair() { return async::runUntil(directTokens().readTokens(), 20s); }

  // A fresh container over the same data folder, settings and keyring: one launch.
  void launch() {
    // The old container may still have a purge in flight, and its steps read providers from that
    // container. It must finish before the stop, or its remains would mix with the new launch.
    settle();
    c.stop();
    c.start({
        routingSettingsStoreProvider.overrideWithValue(c.prefs()),
        onSessionRevokedProvider.overrideWith([this](state::Ref&) {
          return SessionHook([this] {
            // The flag is read when the hook fires, not when it is bound, and the call goes to the
            // controller of the container running at that moment.
            if (bindRevokedHook) c->read(sessionProvider.notifier())->handleSessionRevoked();
          });
        }),
        signOutCoordinatorProvider.overrideWith([this](state::Ref&) {
          return SignOutCoordinatorFactory([this](state::ProviderContainer& container) {
            auto coordinator = fullSignOutCoordinator(container);
            for (auto& [step, action] : coordinator.steps) {
              // The original action is copied into inner before the wrapper takes its place in the
              // map. The step is noted before it runs, so ran holds the order in which steps
              // start, not the order in which they finish, and a step that hangs is noted as well.
              action = [this, step = step, inner = action] {
                ran.push_back(step);
                // Nothing keeps the completer, so nothing can ever complete this future: the lift
                // stays unanswered for as long as the test runs.
                if (step == WipeStep::killSwitch && hangKillSwitch) return async::Completer<void>().future();
                return inner();
              };
            }
            return coordinator;
          });
        }),
    });
  }
  AuthState restored() { return async::runUntil(c->read(sessionProvider.future()), 30s); }
  SessionController& session() { return *c->read(sessionProvider.notifier()); }
  // Purges begun by the session hooks hand no future to the test, so their end is seen by polling
  // purgeInFlight. Without a running container there is no controller to ask, and the call returns
  // at once.
  void settle() {
    if (!c.running()) return;
    async::waitFor([&] { return !session().purgeInFlight(); }, 20s);
  }
  // Waits for the write to finish, so a launch that follows finds the value already in the file.
  void writeSetting(std::string_view key, const std::string& value) {
    auto p = prefs::PrefsStore::openNow(c.settingsFile(), "qv");
    async::runUntil(p->setString(key, value), 10s);
  }
  std::optional<std::string> setting(std::string_view key) { return c.prefs()->getString(key); }
  // A mark that was never written counts as no sign-out owed.
  bool owed() { return c.prefs()->getBool(settings::signOutPending.key).value_or(false); }
  void cacheUser(const nlohmann::json& user) { writeSetting(settings::userCache.key, user.dump()); }

  // The order of these members matters: the container is given the address of the service, and
  // home takes its path from the container's folder. Destruction runs the other way round, so the
  // environment variable is restored first and the service goes after the container that talks to
  // it.
  FakeService service;
  test::AppContainer c{"qv-session-", {.service = &service, .keyring = true}};
  // Points the application's data folder into the throwaway one, so that the real steps, which
  // delete files, work there and not in the data of whoever runs the tests.
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
  // Steps in the order they started, gathered over all launches of a test. Tests clear it just
  // before the action they measure, because a launch can run steps too.
  std::vector<WipeStep> ran;
  bool hangKillSwitch = false;
  bool bindRevokedHook = true;
};

TEST(MaskEmail, KeepsAtMostThreeCharactersOfTheLocalPart) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ivanpetrov@example.com", "iva***@example.com"},
      {"abcd@x.io", "abc***@x.io"},
      {"abc@x.io", "***@x.io"},
      {"@x.io", "***@x.io"},
      {"no-at-sign", "***"},
      {"a@b@c", "***"},
      // Characters are counted, not bytes.
      {"иванов@пример.рф", "ива***@пример.рф"},
      {"иван@пример.рф", "ива***@пример.рф"},
      {"ива@пример.рф", "***@пример.рф"},
      {"日本語です@例え.jp", "日本語***@例え.jp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(maskEmail(in), out) << in;
  // An email that is not a string is passed through untouched instead of throwing.
  EXPECT_EQ(withMaskedEmail(nlohmann::ordered_json{{"email", 5}}), (nlohmann::ordered_json{{"email", 5}}));
}

// Each row is one launch: what is stored beforehand, how the service answers "/me", the state that
// must result and whether the pair is still in the keyring afterwards. A failure of the network or
// the server keeps the pair in every row; the one row that loses a stored pair is the 403 with an
// error code.
TEST_F(SessionControllerTest, LaunchTable) {
  struct Case {
    const char* name;
    bool pair;
    bool cache;
    Reply me;  // the answer to "/me"
    AuthKind expected;
    bool pairKept;
  };
  // The two answers differ only in the header. The body is the same, so the table shows that the
  // code in the header, not the status or the text, decides whether the account is refused.
  auto forbidden = [](bool withCode) {
    auto r = Reply::json(403, R"({"detail":"Account blocked"})");
    if (withCode) r.headers = {{"x-auth-error-code", "account_blocked"}};
    return r;
  };
  const std::vector<Case> cases{
      {"no network, cached user", true, true, Reply::dropConnection(), AuthKind::signedIn, true},
      {"no network, no cache", true, false, Reply::dropConnection(), AuthKind::signedOut, true},
      {"server error, cached user", true, true, Reply::json(503, "{}"), AuthKind::signedIn, true},
      {"403 without a code keeps the session", true, true, forbidden(false), AuthKind::signedIn, true},
      {"403 with a code refuses the account", true, true, forbidden(true), AuthKind::failed, false},
      {"no pair", false, true, Reply::json(200, "{}"), AuthKind::signedOut, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Rows share one keyring, and most of them leave their pair in it, so each starts by clearing
    // it. The "no pair" row depends on this.
    async::runUntil(directTokens().clearTokens(), 20s);
    // An hour of validity keeps the refresh out of the way, so the scripted "/me" answer alone
    // decides the row.
    if (k.pair) storePair(service.startSession(nowSeconds() + 3600));
    if (k.cache) {
      auto user = FakeService::sampleUser();
      cacheUser(user);
    } else {
      writeSetting(settings::userCache.key, "");
    }
    service.script("GET", std::string(kMePath), {k.me});
    launch();
    const AuthState state = restored();
    EXPECT_EQ(state.kind(), k.expected);
    EXPECT_EQ(storedPair().has_value(), k.pairKept);
    if (const auto* in = state.as<SignedInAuthState>()) {
      EXPECT_EQ(in->user.email, "iva***@example.com");
    }
    // The message is the detail from the service's body, and no email is carried into the failed
    // state.
    if (const auto* failed = state.as<FailedAuthState>()) {
      EXPECT_EQ(failed->message, "Account blocked");
      EXPECT_EQ(failed->email, std::nullopt);
      EXPECT_TRUE(test::appLogHas("sign-out (account refused at launch — /me 403 account_blocked)"));
    }
  }
}

// The masking concerns the stored copy only: the running session shows the full address from the
// service, while the settings file receives the masked one.
TEST_F(SessionControllerTest, AGoodAnswerSignsInMasksTheCacheAndTheNextOfflineLaunchShowsIt) {
  storePair(service.startSession(nowSeconds() + 3600));
  launch();
  const AuthState first = restored();
  ASSERT_TRUE(first.is<SignedInAuthState>());
  EXPECT_EQ(first.as<SignedInAuthState>()->user.email, "ivan@example.com");
  EXPECT_EQ(nlohmann::json::parse(*setting(settings::userCache.key))["email"], "iva***@example.com");

  // With the connection dropped, the user of the second launch can come only from what the first
  // launch stored.
  service.script("GET", std::string(kMePath), {Reply::dropConnection()});
  launch();
  const AuthState offline = restored();
  ASSERT_TRUE(offline.is<SignedInAuthState>());
  EXPECT_EQ(offline.as<SignedInAuthState>()->user.id, 7);
}

TEST_F(SessionControllerTest, AnOldFullAddressIsMaskedAtLoadAndADamagedCacheStaysInPlace) {
  // The record goes in with its full address, as cacheUser does not mask. No pair is stored, so it
  // is the loading of the cache alone, not a sign-in, that rewrites it.
  cacheUser(FakeService::sampleUser());
  launch();
  async::runUntil(c->read(userProfileCacheProvider.future()), 10s);
  EXPECT_EQ(nlohmann::json::parse(*setting(settings::userCache.key))["email"], "iva***@example.com");

  // Text that cannot be parsed reads as no user at all, without an exception, and the load must
  // not overwrite or remove it.
  writeSetting(settings::userCache.key, "{not json");
  launch();
  auto cache = async::runUntil(c->read(userProfileCacheProvider.future()), 10s);
  EXPECT_EQ(cache->read(), std::nullopt);
  EXPECT_EQ(setting(settings::userCache.key), "{not json") << "kept for support";
}

// Records the migration has nothing to do for stay as they were stored, byte for byte: spaced
// as no write of the cache would space them.
TEST_F(SessionControllerTest, RecordsWithAMaskedMissingOrOtherEmailAreNotWrittenAgain) {
  // The rows cover both masked forms (with three kept characters and with none), a missing email,
  // an email of another type and a record that is not an object. Writing any of them back through
  // the JSON library would lose the inner spaces, {"id":7} for { "id": 7 }, and the comparison
  // would catch it.
  const std::vector<std::string> stored{
      R"({ "id": 7, "email": "iva***@example.com" })",
      R"({ "id": 7, "email": "***@x.io" })",
      R"({ "id": 7 })",
      R"({ "id": 7, "email": 42 })",
      R"({ "id": 7, "email": null })",
      R"([ "not", "an", "object" ])",
  };
  for (const auto& text : stored) {
    SCOPED_TRACE(text);
    writeSetting(settings::userCache.key, text);
    launch();
    async::runUntil(c->read(userProfileCacheProvider.future()), 10s);
    EXPECT_EQ(setting(settings::userCache.key), text);
  }
}

TEST_F(SessionControllerTest, ARefusedRefreshAtLaunchWipesWithoutTearingTheTunnelDown) {
  storePair(service.startSession(nowSeconds() - 10));  // due: the client refreshes first
  // The access token is already past its time, and the refresh is refused as well, so the session
  // cannot be saved. This is unlike a dropped connection, after which the pair would stay.
  service.setRefreshMode(FakeService::RefreshMode::refuseWithCode);
  cacheUser(FakeService::sampleUser());
  bindRevokedHook = false;  // the restore's own wipe alone (the hook would purge with a teardown)
  launch();
  EXPECT_EQ(restored().kind(), AuthKind::signedOut);
  settle();
  EXPECT_TRUE(test::appLogHas("sign-out (revoked at launch — /me 401, refresh refused by the backend)"));
  EXPECT_EQ(storedPair(), std::nullopt);
  EXPECT_EQ(setting(settings::userCache.key), std::nullopt) << "the wipe cleared the caches";
  EXPECT_EQ(std::count(ran.begin(), ran.end(), WipeStep::tunnel), 0) << "no teardown at launch";
}

// A locked keyring is not the same as an empty one. An absent pair ends signed out, as in the
// launch table, but a pair that cannot be read leaves the session standing on the cached user with
// the not-persisted flag up. No token is at hand, so "/me" is not asked, and after the unlock the
// pair is still there.
TEST_F(SessionControllerTest, AKeyringLockedAtLaunchShowsTheCachedUserAndRaisesTheFlag) {
  storePair(service.startSession(nowSeconds() + 3600));
  cacheUser(FakeService::sampleUser());
  test::SessionKeyring::forProcess().lock();
  launch();
  EXPECT_EQ(restored().kind(), AuthKind::signedIn);
  EXPECT_TRUE(c->read(sessionNotPersistedProvider));
  EXPECT_EQ(service.countOf(kMePath), 0u);
  EXPECT_TRUE(ran.empty()) << "nothing is wiped";
  test::SessionKeyring::forProcess().unlock();
  EXPECT_TRUE(storedPair().has_value());
}

TEST_F(SessionControllerTest, ASignOutWithoutNetworkEndsSignedOutWithPairAndMarkGone) {
  storePair(service.startSession(nowSeconds() + 3600));
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::signedIn);
  // The credentials are written between two launches, so that the second one starts with them in
  // its settings. The sign-out then has to remove the keys and also make the holder drop what it
  // has read.
  writeSetting(settings::localProxyUser.key, "quorvane_abcdef");
  writeSetting(settings::localProxyPass.key, "secret-secret-12");
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::signedIn);
  // The service never confirms the logout; the sign-out on this device must complete all the same.
  service.script("POST", std::string(kLogoutPath), {Reply::dropConnection()});
  ran.clear();
  async::runUntil(session().signOut(), 30s);
  EXPECT_EQ(c->read(sessionProvider).value().kind(), AuthKind::signedOut);
  EXPECT_EQ(storedPair(), std::nullopt);
  EXPECT_FALSE(owed());
  EXPECT_FALSE(session().signingOut());
  EXPECT_TRUE(test::appLogHas(
      "sign-out (signed out on this device (Выйти or a password change)): the previous account logs and temp files were cleared"));
  // The old proxy credentials are gone; the holder reads fresh ones.
  const LocalProxySettings proxy = async::runUntil(c->read(localProxySettingsProvider.future()), 10s);
  EXPECT_NE(proxy.user, "quorvane_abcdef");
  EXPECT_NE(proxy.pass, "secret-secret-12");
  // The exact comparison proves that each of these steps starts once and that no other one does,
  // so a new wipe step has to be added here at its place. The tunnel is told to stop before the
  // step that deletes the core's files.
  const std::vector<WipeStep> order{
      WipeStep::avatarImages,     WipeStep::userCache,    WipeStep::subscriptionsCache, WipeStep::tunnel,
      WipeStep::logsAndTemp,      WipeStep::killSwitch,   WipeStep::pushRegistration,   WipeStep::accountFootprint,
      WipeStep::pullMemory,       WipeStep::cacheKey,     WipeStep::pingCache,          WipeStep::avatarFolder,
      WipeStep::imageCache,       WipeStep::surveyCounters, WipeStep::supportDraft,     WipeStep::routingMemory,
      WipeStep::localProxy,       WipeStep::networkPlan};
  EXPECT_EQ(ran, order);
}

// Every key of the settings list holds a value before the wipe; afterwards exactly those whose
// sign-out column names a step are gone, each after its step ran.
TEST_F(SessionControllerTest, ASignOutEmptiesTheFileCacheOfPicturesAndLeavesNoAvatarFolder) {
  // Support photos and attachments' previews may lie there: they are the account's.
  test::ScopedEnv cacheHome{"XDG_CACHE_HOME", (c.folder() / "cache").string()};
  const auto folder = networkImageFileCacheFolder();
  // A guard, not a formality: the wipe below deletes this folder, and if the environment variable
  // had no effect that would be the real picture cache of the user running the tests.
  ASSERT_TRUE(folder.string().starts_with(c.folder().string())) << folder;
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::signedOut);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "kept.img") << "4102444800 https://api.test/uploads/x.png\nbytes";
  // The length is given because the bytes contain zeros: 8 up to the last zero and 13 after it
  // make 21. Without it the string would end at the first zero, after five bytes.
  writeAvatarCache("/uploads/avatars/7.webp", std::string("RIFF\x10\0\0\0WEBPVP8 photo", 21));
  ASSERT_TRUE(std::filesystem::exists(avatarCacheDir()));
  ran.clear();
  async::runUntil(session().signOutWipe("test wipe", {.clearCaches = true, .teardownTunnel = true}), 30s);
  settle();
  EXPECT_EQ(std::count(ran.begin(), ran.end(), WipeStep::imageCache), 1);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), WipeStep::avatarImages), 1);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(std::filesystem::exists(avatarCacheDir()));
  EXPECT_TRUE(std::filesystem::exists(appSupportDirectory())) << "only the avatar folder of it";
}

TEST_F(SessionControllerTest, AWipeClearsWhatTheSettingsListGivesItAndKeepsTheRest) {
  {
    // The block closes this store before the launch. The writes are started without waiting for
    // each one, and whenPersisted at the end waits for them together.
    auto seeding = prefs::PrefsStore::openNow(c.settingsFile(), "qv");
    for (const auto& entry : settings::kStoredSettings) {
      switch (entry.kind) {
        case settings::SettingKind::flag: seeding->setBool(entry.key, false).detach(); break;
        case settings::SettingKind::number: seeding->setInt(entry.key, 7).detach(); break;
        case settings::SettingKind::text: seeding->setString(entry.key, "{}").detach(); break;
        // Keyring entries do not live in the settings file; they are seeded further down.
        case settings::SettingKind::keyring: break;
      }
    }
    // The routing memory forgets what it holds: a map with one subscription in each.
    seeding->setString(settings::selectedLocationBySub.key, R"({"7":"Oslo"})").detach();
    seeding->setString(settings::categoryExitsBySub.key, R"({"7":{"cat-1":"Oslo"}})").detach();
    async::runUntil(seeding->whenPersisted(), 10s);
  }
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::signedOut);
  // Seeded only after the launch has come up signed out. Tokens or guest links in the keyring
  // beforehand would have taken part in the restore.
  KeyringSecureStorage keyring;
  std::vector<std::string> keyringEntries;
  for (const auto& entry : settings::kStoredSettings) {
    if (entry.kind != settings::SettingKind::keyring) continue;
    keyringEntries.emplace_back(entry.key);
    async::runUntil(keyring.write(std::string(entry.key), "seeded"), 20s);
  }
  ran.clear();
  async::runUntil(session().signOutWipe("test wipe", {.clearCaches = true, .teardownTunnel = true}), 30s);
  settle();
  for (const auto& entry : settings::kStoredSettings) {
    SCOPED_TRACE(entry.key);
    const bool present = entry.kind == settings::SettingKind::keyring
                             ? async::runUntil(keyring.read(std::string(entry.key)), 20s).has_value()
                             : c.prefs()->contains(entry.key);
    // Checked both ways: an entry that names a step must be gone, and one that names none must
    // still be there. A key added to the list is covered without a change to this test.
    EXPECT_EQ(present, !entry.wipedBy.has_value()) << (entry.wipedBy ? toString(*entry.wipedBy) : "kept");
    if (entry.wipedBy) {
      // Once even where several keys name the same step.
      EXPECT_EQ(std::count(ran.begin(), ran.end(), *entry.wipedBy), 1);
    }
  }
  // Entries the wipe rightly kept would otherwise stay in the shared keyring for the tests that
  // follow.
  for (const auto& name : keyringEntries) async::runUntil(keyring.remove(name), 20s);
}

// With the keyring locked the pair can be neither read nor removed, yet the user still ends signed
// out. The mark in the settings file carries the rest of the work over to the next launch.
TEST_F(SessionControllerTest, ALockedKeyringAtSignOutLeavesTheMarkAndTheNextLaunchFinishesIt) {
  const auto pair = service.startSession(nowSeconds() + 3600);
  storePair(pair);
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::signedIn);
  test::SessionKeyring::forProcess().lock();
  async::runUntil(session().signOut(), 30s);
  EXPECT_EQ(c->read(sessionProvider).value().kind(), AuthKind::signedOut);
  EXPECT_TRUE(owed());

  test::SessionKeyring::forProcess().unlock();
  // The first launch already asked "/me"; clearing leaves only the requests of the next launch to
  // be counted.
  service.clearRequests();
  launch();
  EXPECT_EQ(restored().kind(), AuthKind::signedOut);
  EXPECT_EQ(service.countOf(kMePath), 0u) << "an owed sign-out never restores";
  EXPECT_EQ(service.countOf(kLogoutPath), 1u);
  // The late logout carries the refresh token of the pair left behind, so the pair has to be read
  // before it is removed.
  EXPECT_EQ(nlohmann::json::parse(service.requestsTo(kLogoutPath).at(0).body)["refresh_token"], pair.refresh);
  EXPECT_FALSE(owed());
  EXPECT_EQ(storedPair(), std::nullopt);
  EXPECT_TRUE(test::appLogHas("sign-out (owed sign-out finished at startup)"));
}

TEST_F(SessionControllerTest, TwoRevokedHooksShareOnePurgeAndItsReason) {
  launch();
  restored();
  // The launch found no pair and is signed out, so a signed-in state is set by hand to give the
  // hooks a session to end.
  session().setAuthState(SignedInAuthState{UserInfo{.id = 7}});
  ran.clear();
  session().handleSessionRevoked("first reason");
  session().handleSessionRevoked("second reason");
  // Checked before settle: the state changes within the call itself, while the purge is still to
  // finish. The second call joins that purge, and its reason is not logged.
  EXPECT_EQ(c->read(sessionProvider).value().kind(), AuthKind::signedOut);
  settle();
  EXPECT_EQ(std::count(ran.begin(), ran.end(), WipeStep::logsAndTemp), 1);
  EXPECT_TRUE(test::appLogHas("sign-out (first reason)"));
  EXPECT_FALSE(test::appLogHas("sign-out (second reason)"));
}

// The two events differ in the failed state: a revoked session turns it into signed out, a
// vanished one leaves it, so its message stays on screen. Guest mode survives both.
TEST_F(SessionControllerTest, ARevokedSessionEndsAllButGuestModeAndAVanishedOneOnlyASignedInSession) {
  launch();
  restored();
  struct Case {
    AuthState before;
    bool vanished;  // else revoked
    AuthKind after;
  };
  const std::vector<Case> cases{
      {SignedInAuthState{UserInfo{.id = 7}}, false, AuthKind::signedOut},
      {FailedAuthState{.message = "x"}, false, AuthKind::signedOut},
      {GuestAuthState{}, false, AuthKind::guest},
      {SignedInAuthState{UserInfo{.id = 7}}, true, AuthKind::signedOut},
      {FailedAuthState{.message = "x"}, true, AuthKind::failed},
      {GuestAuthState{}, true, AuthKind::guest},
  };
  for (const auto& row : cases) {
    session().setAuthState(row.before);
    if (row.vanished) {
      session().handleSessionVanished();
    } else {
      session().handleSessionRevoked();
    }
    EXPECT_EQ(c->read(sessionProvider).value().kind(), row.after)
        << toString(row.before.kind()) << (row.vanished ? " vanished" : " revoked");
    // Without the wait the next row's call could join the purge of this one.
    settle();
  }
}

TEST_F(SessionControllerTest, AUserAnswerArrivingAfterASignOutChangesNothing) {
  storePair(service.startSession(nowSeconds() + 3600));
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::signedIn);
  writeSetting(settings::userCache.key, "");
  launch();
  restored();
  // A restore's fetch of the user and a refresh's both answer only once the sign-out is over.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = gate->get_future().share();
  service.on("GET", std::string(kMePath), [released](const test::CapturedRequest&) {
    released.wait_for(20s);
    return Reply::json(200, FakeService::sampleUser().dump());
  });
  auto restoring = session().restoreSession();
  session().setAuthState(SignedInAuthState{UserInfo{.id = 7}});
  auto refreshing = session().refreshCurrentUser();
  async::waitFor([&] { return service.countOf(kMePath) >= 3; }, 20s);
  // The sign-out runs to its end while the gate is still shut; only then are the answers let
  // through.
  async::runUntil(session().signOutLocally(), 30s);
  gate->set_value();
  async::runUntil(refreshing, 30s);
  async::runUntil(restoring, 30s);
  EXPECT_EQ(c->read(sessionProvider).value().kind(), AuthKind::signedOut);
  // No value at all: the sign-out removed the record, and neither late answer wrote the user back.
  EXPECT_EQ(setting(settings::userCache.key), std::nullopt);
}

TEST_F(SessionControllerTest, ASignInFromGuestModeEndsItButKeepsTheCaches) {
  async::runUntil(KeyringSecureStorage().write(std::string(settings::guestLinks.key),
                                               R"({"sessions":[{"id":-1,"link":"https://quorvane.com/s/1","createdAtMs":1}],"minIdUsed":-1})"),
                  20s);
  cacheUser(FakeService::sampleUser());
  writeSetting(settings::activeSubscriptionId.key, "x");
  launch();
  ASSERT_EQ(restored().kind(), AuthKind::guest);
  // The id of the guest link stored above, so the active choice points at a subscription that goes
  // away with guest mode.
  async::runUntil(c.prefs()->setInt(settings::activeSubscriptionId.key, -1), 10s);
  ran.clear();
  async::runUntil(session().completeSignIn(UserInfo{.id = 9, .email = "nina@example.com"}), 30s);
  EXPECT_EQ(c->read(sessionProvider).value().kind(), AuthKind::signedIn);
  EXPECT_EQ(async::runUntil(KeyringSecureStorage().read(std::string(settings::guestLinks.key)), 20s), std::nullopt);
  EXPECT_FALSE(c.prefs()->contains(settings::activeSubscriptionId.key));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), WipeStep::tunnel), 1) << "the guest connection stops";
  EXPECT_EQ(std::count(ran.begin(), ran.end(), WipeStep::subscriptionsCache), 0) << "caches kept";
  // The caches were not wiped, but the cached user is now the one who signed in: "nina" is stored
  // as "nin***".
  EXPECT_EQ(nlohmann::json::parse(*setting(settings::userCache.key))["email"], "nin***@example.com");
}

TEST_F(SessionControllerTest, AKillSwitchLiftThatNeverAnswersHoldsTheWipeForTwoSecondsAtMost) {
  launch();
  restored();
  hangKillSwitch = true;
  // Set up before the wipe begins, so that the wipe's two-second limit runs on this clock and the
  // test need not really wait.
  async::TestClock clock;
  auto wiping = session().signOutWipe("test wipe", {.clearCaches = false, .teardownTunnel = false});
  // The network plan is the last step to start, so the unanswered lift does not hold up the steps
  // after it; only the end of the wipe waits for it.
  async::waitFor([&] { return std::count(ran.begin(), ran.end(), WipeStep::networkPlan) == 1; }, 20s);
  async::runPending();
  EXPECT_FALSE(wiping.isReady()) << "waits for the lift";
  clock.advance(2s);
  async::runUntil(wiping, 10s);
}

// An unexpected exception gives a failed state with an empty message and the email of the attempt
// kept, so "boom" is not shown. An API exception passes on its message and kind. Resuming guest
// mode reports false both when no guest links are stored and when a user is signed in, and then
// the state stays as it was.
TEST_F(SessionControllerTest, AttemptsEndInTheirStates) {
  launch();
  restored();
  async::runUntil(session().runSignInAttempt([]() -> async::Future<void> { throw std::runtime_error("boom"); },
                                             {.email = "a@b.c"}),
                  10s);
  EXPECT_EQ(c->read(sessionProvider).value(), AuthState(FailedAuthState{"", std::nullopt, "a@b.c"}));
  async::runUntil(session().runSignInAttempt(
                      []() -> async::Future<void> { throw ApiClientException("Wrong password", 400); }, {}),
                  10s);
  EXPECT_EQ(c->read(sessionProvider).value(), AuthState(FailedAuthState{"Wrong password", ApiErrorKind::client, std::nullopt}));
  EXPECT_FALSE(async::runUntil(session().resumeGuestMode(), 10s));
  session().setAuthState(SignedInAuthState{});
  EXPECT_FALSE(async::runUntil(session().resumeGuestMode(), 10s));
  EXPECT_EQ(c->read(sessionProvider).value().kind(), AuthKind::signedIn);
}

TEST_F(SessionControllerTest, ARefusedPairFailsTheSignInAndStoresNothing) {
  launch();
  restored();
  auto api = async::runUntil(c->read(authApiProvider.future()), 20s);
  const std::string digest(64, 'a');
  // The rejection covers the pair as a whole: the access token, which is given first, must not be
  // left in the keyring either.
  EXPECT_THROW(async::runUntil(api->persistSignInTokens("access", digest), 20s), TokenStorageRejected);
  EXPECT_EQ(storedPair(), std::nullopt);
}

}  // namespace
}  // namespace qv
