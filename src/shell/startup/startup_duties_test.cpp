// The duties after the root screen, each against a real container.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "auth/session/auth_api.h"
#include "auth/session/session_controller.h"
#include "auth/session/session_notifiers.h"
#include "connection/launch_connect/auto_connect_port.h"
#include "desktop/notifications/notification_state.h"
#include "features/account/coupons/coupons_api.h"
#include "features/billing/payments/payment_history.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/support/state/support_state.h"
#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/async/async_test_support.h"
#include "shell/lifecycle/resume_refresh.h"
#include "shell/log/app_log.h"
#include "shell/settings/prefs_access.h"
#include "shell/startup/app_start.h"
#include "shell/startup/auto_connect_on_start.h"
#include "shell/startup/root_container.h"
#include "shell/theme/theme_settings.h"
#include "shell/startup/frame_budget.h"
#include "shell/startup/integration_bindings.h"
#include "shell/startup/session_hooks.h"
#include "shell/startup/startup_duties.h"
#include "support/dbus_session.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A state of each kind, for the tests that only look at the kind.
AuthState stateOfKind(AuthKind kind) {
  switch (kind) {
    case AuthKind::signedOut: return SignedOutAuthState{};
    case AuthKind::failed: return FailedAuthState{};
    case AuthKind::emailNotVerified: return EmailNotVerifiedAuthState{"a@b.c"};
    case AuthKind::signedIn: return SignedInAuthState{};
    case AuthKind::signingIn: return InProgressAuthState{};
    case AuthKind::guest: return GuestAuthState{};
  }
  // Reached only by a value outside the kinds listed above; without it such a value would run off
  // the end of the function.
  return SignedOutAuthState{};
}

// Stands in for the launch's auto-connect and counts the passes. With decidesOnRun off, it never
// reports the launch as decided, so repeated passes can be counted; with it on, the first pass
// settles the matter.
class CountingAutoConnect final : public AutoConnectPort {
 public:
  async::Future<void> runAutoConnect() override {
    ++runs;
    if (decidesOnRun) done = true;
    return async::makeReady();
  }
  bool autoConnectDone() const override { return done; }
  int runs = 0;
  bool decidesOnRun = false;
  bool done = false;
};

// Drives the watcher through its two inputs, the sign-in state and the current subscription, by
// setting them directly on their notifiers. No service is involved.
class AutoConnectOnStartTest : public async::AsyncTest {
 protected:
  // Declared before the container, whose initializer uses it; members are built in the order of
  // declaration.
  std::shared_ptr<CountingAutoConnect> port = std::make_shared<CountingAutoConnect>();
  state::ProviderContainer container{{autoConnectPortProvider.overrideWithValue(std::shared_ptr<AutoConnectPort>(port))}};

  void signIn(AuthKind kind) { container.read(sessionProvider.notifier())->setAuthState(stateOfKind(kind)); }
  void current(std::optional<Subscription> s) {
    container.read(currentSubscriptionProvider.notifier())->setState(std::move(s));
  }
};

TEST_F(AutoConnectOnStartTest, RunsOnceSignedInOrGuestWithAnActiveSubscription) {
  struct Case {
    const char* name;
    AuthKind kind;
    std::optional<Subscription> subscription;
    int runs;
  };
  const std::vector<Case> cases{
      {"signed in, active", AuthKind::signedIn, Subscription{.id = 1, .isActive = true}, 1},
      {"guest, active", AuthKind::guest, Subscription{.id = 2, .isActive = true}, 1},
      {"signed in, inactive", AuthKind::signedIn, Subscription{.id = 1, .isActive = false}, 0},
      {"signed in, none", AuthKind::signedIn, std::nullopt, 0},
      {"signed out, active", AuthKind::signedOut, Subscription{.id = 1, .isActive = true}, 0},
      {"e-mail not verified, active", AuthKind::emailNotVerified, Subscription{.id = 1, .isActive = true}, 0},
  };
  for (const auto& c : cases) {
    // The rows share one port and one container, so each starts from a zero count, no subscription
    // and a signed-out session. The watcher then finds nothing to run when it starts.
    port->runs = 0;
    current(std::nullopt);
    signIn(AuthKind::signedOut);
    AutoConnectOnStart watcher(container);
    watcher.start();
    async::runPending();
    current(c.subscription);
    signIn(c.kind);
    // Subscription and sign-in are both set before the loop turns, so an active row expects one
    // pass in total, not one for each change.
    async::runPending();
    EXPECT_EQ(port->runs, c.runs) << c.name;
  }
}

TEST_F(AutoConnectOnStartTest, SigningOutStopsListeningAndDisposalSilencesIt) {
  AutoConnectOnStart watcher(container);
  watcher.start();
  signIn(AuthKind::signedIn);
  async::runPending();
  // The watcher follows the subscription only during a session that may connect, so it starts
  // listening after the sign-in and not in start().
  EXPECT_TRUE(watcher.listeningToSubscription());
  current(Subscription{.id = 7, .isActive = true});
  async::runPending();
  EXPECT_EQ(port->runs, 1);

  signIn(AuthKind::signedOut);
  async::runPending();
  EXPECT_FALSE(watcher.listeningToSubscription());
  current(Subscription{.id = 8, .isActive = true});
  async::runPending();
  EXPECT_EQ(port->runs, 1) << "no pass while signed out";

  // Signing in again listens afresh, with an immediate first call.
  signIn(AuthKind::signedIn);
  async::runPending();
  // Subscription 8, set while signed out, is still the current one. The immediate first call finds
  // it active, so the count goes from 1 to 2 without a further change.
  EXPECT_EQ(port->runs, 2);

  // A change already queued when the watcher is disposed runs nothing.
  current(Subscription{.id = 9, .isActive = true});
  watcher.dispose();
  async::runPending();
  EXPECT_EQ(port->runs, 2);
}

TEST_F(AutoConnectOnStartTest, OnceTheLaunchHasDecidedNothingRunsAgain) {
  port->decidesOnRun = true;
  AutoConnectOnStart watcher(container);
  watcher.start();
  signIn(AuthKind::signedIn);
  current(Subscription{.id = 7, .isActive = true});
  async::runPending();
  EXPECT_EQ(port->runs, 1);
  // The session is still signed in here; it is the port's autoConnectDone() turning true that ends
  // the listening, not a sign-out as in the test above.
  EXPECT_FALSE(watcher.listeningToSubscription());
  // Neither a new subscription nor a new sign-in starts another run.
  current(Subscription{.id = 8, .isActive = true});
  signIn(AuthKind::signedOut);
  signIn(AuthKind::guest);
  async::runPending();
  EXPECT_EQ(port->runs, 1);
}

// The budget is a second divided by the rate, rounded to whole microseconds: 1,000,000 / 144 gives
// 6944, and 1,000,000 / 59.94 gives 16683. A rate of 20 Hz still counts, with 50000. At 19.9 Hz
// the division would give 50251, but the result is the 60 Hz budget of 16667, as it is for zero,
// infinities, NaN and no rate at all.
TEST(FrameBudget, FromTheRefreshRate) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::optional<double>, long>> cases{
      {144.0, 6944}, {60.0, 16667}, {20.0, 50000}, {19.9, 16667}, {0.0, 16667},
      {inf, 16667},  {-inf, 16667}, {std::nan(""), 16667}, {std::nullopt, 16667}, {59.94, 16683},
  };
  for (const auto& [hz, micros] : cases) {
    EXPECT_EQ(frameBudgetForRefreshRate(hz).count(), micros) << (hz ? std::to_string(*hz) : "none");
  }
}

// The notifiers whose start is the same for every screen, read from a fresh container.
TEST(NotifierInitialStates, MatchTheTable) {
  // The flag belongs to the process and sessionDamagedProvider starts from it, so a value left by
  // another test would break the check below.
  sessionDamagedFlag().resetForTests();
  state::ProviderContainer c;
  EXPECT_FALSE(c.read(sessionNotPersistedProvider));
  EXPECT_FALSE(c.read(sessionDamagedProvider));
  EXPECT_EQ(c.read(authNoticeProvider), std::nullopt);
  EXPECT_EQ(c.read(pendingSupportDiagnosticsProvider), std::nullopt);
  EXPECT_EQ(c.read(accountEpochProvider), 0);
  EXPECT_EQ(c.read(subscriptionsRevisionProvider), 0);
  EXPECT_EQ(c.read(couponDiscountEpochProvider), 0);
  EXPECT_EQ(c.read(subscriptionsOfflineSinceProvider), std::nullopt);
  EXPECT_EQ(c.read(currentSubscriptionProvider), std::nullopt);
  // The session starts loading, as every asynchronous notifier does, until its restore ends.
  EXPECT_TRUE(c.read(sessionProvider).isLoading());
  // The kind can be checked only after the restore has ended; with nothing signing in, it ends
  // signed out.
  async::runUntil(c.read(sessionProvider.future()));
  EXPECT_EQ(c.read(sessionProvider).value().kind(), AuthKind::signedOut);
}

TEST(NotifierInitialStates, TheDamagedSessionFollowsTheProcessFlagWhileItLives) {
  sessionDamagedFlag().resetForTests();
  // Set before the container exists, so that the first read shows whether the provider picks up a
  // flag that was raised earlier.
  sessionDamagedFlag().set(true);
  {
    // The block ends the listener and the container before the flag changes again below, which
    // checks that the change reaches nothing that is gone.
    state::ProviderContainer c;
    EXPECT_TRUE(c.read(sessionDamagedProvider)) << "starts from the current flag";
    std::vector<bool> seen;
    auto sub = c.listen(sessionDamagedProvider, [&](const bool*, const bool& v) { seen.push_back(v); });
    sessionDamagedFlag().set(false);
    sessionDamagedFlag().set(true);
    // The listener hears changes only: the initial true is not reported, just the two later values
    // in their order.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  }
  // The container is gone; its listener went with it.
  sessionDamagedFlag().set(false);
  // Leaves the process-wide flag as it was found, for the tests that run after this one.
  sessionDamagedFlag().resetForTests();
}

TEST(NotifierInitialStates, AccountEpochRisesOnlyWhenAnotherAccountSignsIn) {
  state::ProviderContainer c;
  auto session = c.read(sessionProvider.notifier());
  auto epoch = c.listen(accountEpochProvider, [](const int*, const int&) {});
  EXPECT_EQ(c.read(accountEpochProvider), 0);
  session->setAuthState(SignedInAuthState{UserInfo{.id = 1}});
  EXPECT_EQ(c.read(accountEpochProvider), 0) << "the first account only sets the mark";
  session->setAuthState(SignedOutAuthState{});
  // Signing out does not erase the remembered account. Going from account 1 to signed out and back
  // to 1 keeps the epoch at 0; only account 2 raises it to 1.
  session->setAuthState(SignedInAuthState{UserInfo{.id = 1}});
  EXPECT_EQ(c.read(accountEpochProvider), 0) << "the same account again";
  session->setAuthState(SignedInAuthState{UserInfo{.id = 2}});
  EXPECT_EQ(c.read(accountEpochProvider), 1);
}

// Delivers the failure through the future instead of throwing from build(), so it arrives where
// the API is awaited.
class NoAuthApi final : public AuthApiNotifier {
 public:
  async::Future<std::shared_ptr<AuthApi>> build() override {
    return async::makeFailed<std::shared_ptr<AuthApi>>(std::runtime_error("no service in this test"));
  }
};

// Runs the real resume refresh against a real container and measures it by how often each notifier
// was built. Time comes from the test clock, so the thirty-second limit is stepped over and not
// waited for.
class ResumeRefreshTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // The window's visibility is shared by the whole process; it is reset here and in TearDown so
    // that no test begins with a hide left over from another.
    resetVisibilityForTests();
    // Created before the refresh so that invalidation has something to rebuild.
    for (auto* p : {&subs, &payments, &notes, &unread, &support}) *p = 0;
    keep.push_back(container.listen(subscriptionsProvider, [this](const auto*, const auto&) { ++subs; }));
    keep.push_back(container.listen(paymentHistoryProvider, [this](const auto*, const auto&) { ++payments; }));
    keep.push_back(container.listen(notificationListProvider, [this](const auto*, const auto&) { ++notes; }));
    keep.push_back(container.listen(unreadNotificationCountProvider, [this](const auto*, const auto&) { ++unread; }));
    keep.push_back(container.listen(supportUnreadCountProvider, [this](const auto*, const auto&) { ++support; }));
    async::runPending();
    for (auto* p : {&subs, &payments, &notes, &unread, &support}) *p = 0;
  }
  void TearDown() override {
    // Drops the listeners, whose callbacks point into this fixture, while the container they
    // belong to still stands.
    keep.clear();
    resetVisibilityForTests();
    AsyncTest::TearDown();
  }
  // Counts from the notifier's first build, so a provider listened to in SetUp and refreshed once
  // stands at 2.
  int builds(const auto& provider) { return container.read(provider.notifier())->builds(); }
  // The notifier reports changes only, so a show needs a hide before it to be noticed. The pending
  // work is then run, so that the counts read afterwards include what the show set off.
  void hideAndShow() {
    windowVisibleNotifier().set(false);
    windowVisibleNotifier().set(true);
    async::runPending();
  }

  async::TestClock clock;
  // The user refreshes it starts find no service and end at once.
  state::ProviderContainer container{{authApiProvider.overrideWith([] { return std::make_shared<NoAuthApi>(); })}};
  std::vector<async::Subscription> keep;
  int subs = 0, payments = 0, notes = 0, unread = 0, support = 0;
};

TEST_F(ResumeRefreshTest, RefreshesAtMostEveryThirtySecondsAndLeavesSupportToGuards) {
  auto guard = std::make_shared<ResumeRefreshGuard>(false, clock);
  // Captured by reference in the listener's check, so setting it to false at the end of the test
  // acts as the host going away.
  bool mounted = true;
  auto listener = refreshOnResume(windowVisibleNotifier(), guard, resumeRefreshTargetsFor(container),
                                  [&] { return mounted; });
  auto session = container.read(sessionProvider.notifier());
  session->setAuthState(SignedInAuthState{UserInfo{.id = 1}});
  // Signing in can itself rebuild these two, so their counts are compared with a baseline taken
  // here. The other three are checked against plain totals: one build from SetUp and one from the
  // refresh.
  const int subsAt = builds(subscriptionsProvider);
  const int supportAt = builds(supportUnreadCountProvider);

  hideAndShow();  // the first show refreshes at once
  EXPECT_EQ(builds(subscriptionsProvider), subsAt + 1);
  EXPECT_EQ(builds(paymentHistoryProvider), 2);
  EXPECT_EQ(builds(notificationListProvider), 2);
  EXPECT_EQ(builds(unreadNotificationCountProvider), 2);
  EXPECT_EQ(builds(supportUnreadCountProvider), supportAt + 1);
  EXPECT_EQ(session->userRefreshes(), 1);

  clock.advance(10s);
  hideAndShow();
  EXPECT_EQ(builds(subscriptionsProvider), subsAt + 1) << "10 s after the last refresh";

  // 10 s and 21 s make 31 s since the refresh that ran. The refused show in between must not
  // restart the interval; otherwise only 21 s would have passed and this show would be refused
  // too.
  clock.advance(21s);
  hideAndShow();
  EXPECT_EQ(builds(subscriptionsProvider), subsAt + 2) << "31 s after the last refresh";
  EXPECT_EQ(builds(supportUnreadCountProvider), supportAt + 2);

  // An open support chat vetoes the support count only.
  auto remove = container.read(resumeRefreshGuardsProvider)->add([] { return true; });
  clock.advance(31s);
  hideAndShow();
  // The veto holds back one target, not the whole refresh: the subscriptions rise to subsAt + 3
  // while the support count stays at supportAt + 2.
  EXPECT_EQ(builds(subscriptionsProvider), subsAt + 3);
  EXPECT_EQ(builds(supportUnreadCountProvider), supportAt + 2);
  // Takes the guard out again before the guest case. Were it still there, its veto would also
  // explain an unchanged support count, and the guest rule would go untested.
  remove();
  EXPECT_EQ(container.read(resumeRefreshGuardsProvider)->size(), 0u);

  // A guest session has no support count to refresh.
  // The guest links of the new state load the list once by themselves.
  session->setAuthState(GuestAuthState{});
  async::runPending();
  // The change to a guest session has already rebuilt the list, so the old baseline no longer
  // holds and a new one is taken.
  const int guestSubsAt = builds(subscriptionsProvider);
  clock.advance(31s);
  hideAndShow();
  EXPECT_EQ(builds(subscriptionsProvider), guestSubsAt + 1);
  EXPECT_EQ(builds(supportUnreadCountProvider), supportAt + 2);
  // The three are the first show, the one after 31 s and the one under the veto. The guest refresh
  // just above added none.
  EXPECT_EQ(session->userRefreshes(), 3) << "only signed-in sessions fetch the user again";

  // Once the host is gone nothing is refreshed.
  mounted = false;
  // The interval has passed again, so the host being gone is the only thing left that can stop
  // this refresh.
  clock.advance(31s);
  hideAndShow();
  EXPECT_EQ(builds(subscriptionsProvider), guestSubsAt + 1);
}

TEST_F(ResumeRefreshTest, OnlyAfterHideRefusesAShowWithoutAHide) {
  auto guard = std::make_shared<ResumeRefreshGuard>(true, clock);
  // No check for the host is given here; the refresh below still runs, so an empty one counts as
  // the host being present.
  auto listener = refreshOnResume(windowVisibleNotifier(), guard, resumeRefreshTargetsFor(container), {});
  const int at = builds(subscriptionsProvider);
  // The notifier only tells changes; a hide then a show is the pair that makes one pending.
  windowVisibleNotifier().set(false);
  // Hiding by itself refreshes nothing; it only prepares the next show.
  EXPECT_EQ(builds(subscriptionsProvider), at);
  windowVisibleNotifier().set(true);
  async::runPending();
  EXPECT_EQ(builds(subscriptionsProvider), at + 1);
  EXPECT_FALSE(guard->allows()) << "nothing pending after the refresh";
}

TEST(IntegrationBindings, SessionHooksActOnTheSessionController) {
  // The purge after a refused session wipes the data folder: a throwaway one.
  const auto dataHome = std::filesystem::temp_directory_path() / ("qv-hooks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dataHome);
  // Has to be set before the container and its session exist, because the purge wipes the data
  // folder this variable leads to. Without it, that would be the folder of whoever runs the tests.
  test::ScopedEnv home("XDG_DATA_HOME", dataHome.string());
  resetPrefsStoreForTests();
  // The bindings put the session controller behind the hook port; with the default port the hooks
  // would do nothing and no row would change its state.
  auto root = buildRootContainer(false, PackageInfo{}, std::nullopt, integrationBindings());
  auto session = root->read(sessionProvider.notifier());
  struct Case {
    const char* name;
    AuthKind before;
    bool revoked;  // else vanished
    AuthKind after;
  };
  // Each hook has one kind of session it must leave alone. A refused refresh does not end a guest
  // session, and a missing token pair does not interrupt a sign-in that is still running.
  const std::vector<Case> cases{
      {"revoked while signed in", AuthKind::signedIn, true, AuthKind::signedOut},
      {"revoked in a guest session", AuthKind::guest, true, AuthKind::guest},
      {"vanished while signed in", AuthKind::signedIn, false, AuthKind::signedOut},
      {"vanished while a sign-in runs", AuthKind::signingIn, false, AuthKind::signingIn},
  };
  for (const auto& c : cases) {
    session->setAuthState(stateOfKind(c.before));
    EXPECT_EQ(root->read(isSignedInCheckProvider)(), c.before == AuthKind::signedIn) << c.name;
    if (c.revoked) {
      root->read(onSessionRevokedProvider)();
    } else {
      root->read(onSessionVanishedProvider)();
    }
    // Read before any waiting: the state has to change within the hook call itself, and only the
    // purge may take longer.
    EXPECT_EQ(root->read(sessionProvider).value().kind(), c.after) << c.name;
    // The purge goes on after the hook returns. Waiting for it keeps one row's purge from running
    // into the next row or into the removal of the folder at the end.
    async::waitFor([&] { return !session->purgeInFlight(); }, 20s);
  }
  // The container goes first, then the process store, then the folder, so that neither is still in
  // use when their files are deleted.
  root.reset();
  resetPrefsStoreForTests();
  std::filesystem::remove_all(dataHome);
}

class AppearancePreloadTest : public async::AsyncTest {
 protected:
  void TearDown() override {
    // The opener set in the test refers to that test's clock and table row, so it must not stay in
    // place after them.
    resetPrefsStoreForTests();
    AsyncTest::TearDown();
  }
};

TEST_F(AppearancePreloadTest, WaitsAtMostWhatTheSettingsBudgetLeft) {
  struct Case {
    const char* name;
    std::chrono::milliseconds left;
    std::chrono::milliseconds storeTakes;
    std::chrono::milliseconds ends;  // when the preload is over
    bool loaded;
  };
  // The preload is over at the earlier of the two times: with 50 ms left, a store taking 30 ms
  // ends it at 30 ms, and one taking 200 ms is cut off at 50 ms. The values count as loaded only
  // if the store came first.
  const std::vector<Case> cases{
      {"store at once", 50ms, 0ms, 0ms, true},
      {"store in 30 ms", 50ms, 30ms, 30ms, true},
      {"store slower than what is left", 50ms, 200ms, 50ms, false},
      {"nothing left", 0ms, 0ms, 0ms, false},
  };
  const auto file = std::filesystem::temp_directory_path() / ("qv-preload-" + std::to_string(::getpid()) + ".json");
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    { std::ofstream(file) << R"({"qv.quor.theme_mode": "dark", "qv.quor.locale": "ru", "qv.quor.reduce_motion": true})"; }
    async::TestClock clock;
    auto store = prefs::PrefsStore::openNow(file, "qv");
    resetPrefsStoreForTests([&clock, &c, store]() -> async::Future<PrefsStorePtr> {
      // A store that is there at once returns a ready future, so this row does not depend on the
      // clock moving at all.
      if (c.storeTakes == 0ms) return async::makeReady(store);
      return async::delay(c.storeTakes, clock).then([store] { return store; });
    });
    state::ProviderContainer container;
    const auto begin = clock.monotonicNow();
    auto preload = preloadAppearance(container, c.left);
    std::optional<async::Duration> endedAt;
    // The time is noted at the moment of completion. Read after the advance below, the clock would
    // show 500 ms for every row.
    preload.onComplete([&](const async::Future<void>&) { endedAt = clock.monotonicNow() - begin; });
    // Goes past the slowest store in the table, 200 ms, so each row has finished by the checks
    // that follow.
    clock.advance(500ms);
    ASSERT_TRUE(preload.isReady()) << c.name;
    // Running out of time is a normal end, not a failure; the start simply goes on without the
    // stored appearance.
    EXPECT_FALSE(preload.hasError()) << c.name;
    ASSERT_TRUE(endedAt) << c.name;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt), c.ends) << c.name;
    // Has to come before the reads below, since reading a provider creates it. The slow-store row
    // expects true here although nothing was loaded, because the preload had already asked for the
    // value when its time ran out.
    EXPECT_EQ(container.exists(themeModeProvider), c.left > 0ms) << c.name << ": read only with time left";
    if (c.loaded) {
      EXPECT_EQ(container.read(themeModeProvider).value(), ThemeMode::dark) << c.name;
      EXPECT_EQ(container.read(localeSettingProvider).value(), std::optional<std::string>("ru")) << c.name;
      EXPECT_TRUE(container.read(noAnimationsSettingProvider).value()) << c.name;
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace qv
