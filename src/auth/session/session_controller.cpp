/*
 * Moves the application between its sign-in states: it restores a session at launch, settles
 * sign-in attempts, refreshes the user and ends sessions. Outside the restore's own result, new
 * states go through publish, which also records them so that a slower restore gives way. The paths
 * that end a session meet in signOutWipe, which raises generation_; a user fetch compares that
 * number to notice that its session ended meanwhile. A sign-out is marked as owed before it
 * starts, and the mark goes once the tokens are known to be gone, so the next launch can finish an
 * interrupted one.
 */
#include "auth/session/session_controller.h"

#include <fmt/format.h>

#include <chrono>

#include "auth/guest/guest_session_load.h"
#include "auth/session/auth_api.h"
#include "auth/session/session_notifiers.h"
#include "auth/session/sign_out_coordinator.h"
#include "auth/session/sign_out_owed.h"
#include "auth/session/user_profile_cache.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// Bounds how long a wipe can be held up by lifting the kill switch.
constexpr auto kKillSwitchLiftLimit = 2s;

// A step that is absent or holds an empty function counts as done. One that throws is logged and
// swallowed, so the steps after it still run. The coordinator is taken by value to keep its
// functions alive while the step is suspended.
async::Future<void> runStep(std::shared_ptr<SignOutCoordinator> coordinator, WipeStep step) {
  auto found = coordinator->steps.find(step);
  if (found == coordinator->steps.end() || !found->second) co_return;
  try {
    auto running = found->second();
    co_await running;
  } catch (...) {
    noteDropped("session", std::string("the sign-out step ") + toString(step), std::current_exception());
  }
}

async::Future<void> liftWithin(std::shared_ptr<SignOutCoordinator> coordinator, async::Duration limit) {
  auto lifting = runStep(coordinator, WipeStep::killSwitch);
  auto bounded = async::timeout(std::move(lifting), limit);
  try {
    co_await bounded;
  } catch (...) {
    noteDropped("session", "lift the kill switch within its limit", std::current_exception());
  }
}

// Lets a failure outlive its catch block, where a coroutine can't co_await.
std::shared_ptr<ApiException> copyOf(const ApiException& e) { return std::make_shared<ApiException>(e); }

// A 403 without a code, or with an empty one, isn't a refusal. Callers rely on this test before
// they dereference code().
bool isAccountRefusal(const ApiException& e) { return e.status() == 403 && e.code() && !e.code()->empty(); }

}  // namespace

async::Future<AuthState> SessionController::build() {
  // The local copy keeps the slot readable after the wait, whatever happens to the controller. The
  // reset drops a state recorded before this build, which would otherwise win over the fresh
  // restore.
  auto chosen = chosen_;
  chosen->reset();
  auto restoring = restoreSession();
  AuthState restored = co_await restoring;
  // A state published while the restore ran (a hook, a guest link) is newer than its result.
  if (*chosen) co_return **chosen;
  co_return restored;
}

// While the state is loading or failed without a value, callers see signed out.
AuthState SessionController::current() const {
  const auto& s = state();
  return s.hasValue() ? s.value() : AuthState(SignedOutAuthState{});
}

// The copy for build() is taken first, because the state is then moved away.
void SessionController::publish(AuthState next) {
  *chosen_ = next;
  setState(state::AsyncValue<AuthState>::data(std::move(next)));
}

void SessionController::setAuthState(AuthState next) { publish(std::move(next)); }

AuthState SessionController::cachedUserState(const UserProfileCache& cache) {
  if (auto user = cache.read()) return SignedInAuthState{std::move(*user)};
  return SignedOutAuthState{};
}

// Settles an owed sign-out first, then reads the tokens, then asks the service for the user. With
// no pair the result is guest or signed out; with unreadable storage, or an API failure that
// doesn't end the session, it is the cached user. The alive handle is tested after the waits
// because the controller may be gone by then, and the state returned in that case is only a
// filler.
async::Future<AuthState> SessionController::restoreSession() {
  auto& c = ref().container();
  const auto alive = aliveHandle();
  // A sign-out while the user is fetched wipes the cache; the answer must not write it back.
  const std::uint64_t generation = generation_;
  auto owedCheck = isSignOutOwed(c);
  const bool owed = co_await owedCheck;
  if (!alive) co_return SignedOutAuthState{};
  if (owed) {
    auto finishing = finishOwedSignOut();
    co_return co_await finishing;
  }

  auto tokens = ref().read(tokenStoreProvider);
  std::optional<TokenPair> pair;
  bool storageFailed = false;
  try {
    auto reading = tokens->readTokens();
    pair = co_await reading;
    if (!alive) co_return SignedOutAuthState{};
  } catch (const TokenStorageUnavailable&) {
    storageFailed = true;
  }
  if (!alive) co_return SignedOutAuthState{};
  if (storageFailed) setSessionPersistedFlag(c, false);

  // Only a successful read that finds nothing means there is no session. A failed read proves
  // nothing, so it goes on to the cached user.
  if (!pair && !storageFailed) {
    auto after = stateAfterSignOut();
    co_return co_await after;
  }
  // A stored pair takes precedence over a stored guest link. The link is removed in the background
  // and the restore doesn't wait for it.
  if (pair) clearStoredGuestLink(ref().read(secureStorageProvider)).detach();

  auto resolving = c.read(userProfileCacheProvider.future());
  std::shared_ptr<UserProfileCache> cache = co_await resolving;
  if (!alive) co_return SignedOutAuthState{};
  if (storageFailed) co_return cachedUserState(*cache);

  auto building = c.read(authApiProvider.future());
  std::shared_ptr<AuthApi> api = co_await building;
  if (!alive) co_return SignedOutAuthState{};
  // Failures are copied out of the handlers so that the steps below can co_await. An exception
  // that isn't an ApiException leaves the restore and fails build().
  std::shared_ptr<ApiException> failure;
  bool unauthorized = false;
  try {
    auto fetching = api->fetchCurrentUser();
    UserInfo user = co_await fetching;
    // If a wipe ran during the fetch, generation_ has moved from, say, 3 to 4 while the local copy
    // is still 3, and the fetched user is dropped instead of cached.
    if (!alive || generation_ != generation) co_return SignedOutAuthState{};
    try {
      auto saving = cache->saveUserCache(user.toJson());
      co_await saving;
      if (!alive) co_return SignedOutAuthState{};
    } catch (...) {
      // A cache that cannot be written only costs the next offline launch its user.
    }
    co_return SignedInAuthState{std::move(user)};
  } catch (const ApiUnauthorizedException& e) {
    unauthorized = true;
    failure = copyOf(e);
  } catch (const ApiException& e) {
    failure = copyOf(e);
  }

  // An unauthorized answer alone doesn't end the session. The tokens are read again, and the wipe
  // runs only if the pair is really gone; a pair that is still there, or can't be read, leaves the
  // cached user in place.
  if (unauthorized) {
    bool pairGone = false;
    try {
      auto again = tokens->readTokens();
      pairGone = !(co_await again).has_value();
    } catch (const TokenStorageUnavailable&) {
      noteDropped("session", "read the tokens again after the refusal", std::current_exception());
    }
    if (!pairGone) co_return cachedUserState(*cache);
    auto wiping = signOutWipe(std::string(kRevokedAtLaunchReason), {.clearCaches = true, .teardownTunnel = false});
    co_await wiping;
    if (!alive) co_return SignedOutAuthState{};
    co_return SignedOutAuthState{};
  }
  if (isAccountRefusal(*failure)) {
    auto refusing = enterAccountRefused(*failure, std::string(kRefusedAtLaunchReason) + *failure->code());
    co_return co_await refusing;
  }
  // Other API failures keep the user signed in from the cache, or signed out when the cache is
  // empty.
  co_return cachedUserState(*cache);
}

// The mark is cleared last, after logout() has reported the pair gone and any wipe has ended, so a
// failure on the way repeats the work at the next launch. The wipe is skipped when guest links are
// found. Whatever happens to the mark, this launch continues as guest or signed out.
async::Future<AuthState> SessionController::finishOwedSignOut() {
  auto& c = ref().container();
  try {
    auto building = c.read(authApiProvider.future());
    std::shared_ptr<AuthApi> api = co_await building;
    auto loggingOut = api->logout();
    if (co_await loggingOut) {
      auto loading = loadGuestLinksOrNull();
      auto links = co_await loading;
      if (!links) {
        auto wiping = signOutWipe(std::string(kOwedSignOutReason), {.clearCaches = true, .teardownTunnel = false});
        co_await wiping;
      }
      auto clearing = clearSignOutOwed(c);
      co_await clearing;
    }
  } catch (...) {
    // The mark stays; the next launch tries again.
  }
  auto after = stateAfterSignOut();
  co_return co_await after;
}

// On success nothing is published here, so the action itself must replace the in-progress state,
// for example through completeSignIn.
async::Future<void> SessionController::runSignInAttempt(std::function<async::Future<void>()> action,
                                                       SignInAttemptOptions options) {
  publish(InProgressAuthState{});
  std::exception_ptr failure;
  try {
    auto running = action();
    co_await running;
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  auto settling = settleFailedAttempt(failure, std::move(options));
  co_await settling;
}

async::Future<void> SessionController::settleFailedAttempt(std::exception_ptr failure, SignInAttemptOptions options) {
  std::optional<FailedAuthState> failed;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    // A callback that returns true has taken over the failure, including the state to show next.
    if (options.onApiError && options.onApiError(e)) co_return;
    failed = FailedAuthState{e.message(), e.kind(), options.email};
  } catch (...) {
    // Failures from outside the API carry no message or kind, only the e-mail of the attempt.
    failed = FailedAuthState{"", std::nullopt, options.email};
  }
  if (!options.rethrow) {
    publish(std::move(*failed));
    co_return;
  }
  // A caller that wants the exception gets it instead of a failed state; the in-progress state is
  // first replaced by guest or signed out.
  auto after = stateAfterSignOut();
  publish(co_await after);
  std::rethrow_exception(failure);
}

async::Future<void> SessionController::completeSignIn(UserInfo user) {
  auto& c = ref().container();
  // A purge still running from the previous session would wipe data belonging to the new one, so
  // it is waited for first.
  if (purge_) {
    auto joining = bestEffort("session", "finish the earlier purge", *purge_);
    co_await joining;
  }
  try {
    auto loading = loadGuestSession(c.read(guestLinkStorageProvider));
    auto links = co_await loading;
    if (links) {
      auto exiting = exitGuestForSignIn();
      co_await exiting;
    }
  } catch (...) {
    // Failing to leave guest mode is logged and doesn't stop the sign-in.
    noteDropped("session", "leave guest mode for the sign-in", std::current_exception());
  }
  try {
    auto owedCheck = isSignOutOwed(c);
    if (co_await owedCheck) {
      auto reading = c.read(tokenStoreProvider)->readTokens();
      // Left in place, the mark would make the next launch log out the new pair. It is cleared
      // only once a pair is found in the store.
      if (co_await reading) {
        auto clearing = clearSignOutOwed(c);
        co_await clearing;
      }
    }
  } catch (...) {
    noteDropped("session", "settle an owed sign-out", std::current_exception());
  }
  // Serialized before the user is moved into the state.
  nlohmann::ordered_json cached = user.toJson();
  publish(SignedInAuthState{std::move(user)});
  // The state is already published, so a cache that fails costs only a log entry.
  try {
    auto resolving = c.read(userProfileCacheProvider.future());
    std::shared_ptr<UserProfileCache> cache = co_await resolving;
    auto saving = cache->saveUserCache(std::move(cached));
    co_await saving;
  } catch (...) {
    noteDropped("session", "cache the signed-in user", std::current_exception());
  }
}

// Only the user is taken from the response; its tokens aren't stored here.
async::Future<void> SessionController::completeSignInFromResponse(LoginResponse response) {
  auto completing = completeSignIn(std::move(response.user));
  co_await completing;
}

// Forgets the stored link first, then the chosen subscription, then wipes with the tunnel torn
// down. The image, user and subscription cache steps are left out. It publishes nothing, so the
// caller sets the next state.
async::Future<void> SessionController::exitGuestForSignIn() {
  auto& c = ref().container();
  auto clearing = clearStoredGuestLink(c.read(secureStorageProvider));
  co_await clearing;
  auto coordinator = ref().read(signOutCoordinatorProvider)(c);
  if (coordinator.clearActiveSubscription) {
    auto choosing = bestEffort("session", "clear the active subscription", coordinator.clearActiveSubscription());
    co_await choosing;
  }
  auto wiping = signOutWipe(std::string(kGuestEndedReason), {.clearCaches = false, .teardownTunnel = true});
  co_await wiping;
}

async::Future<void> SessionController::refreshCurrentUser() {
  // Asked for by every balance and subscription event and by screens: a burst costs the fetch
  // in flight and one after it, not one fetch each.
  return userRefresh_.request([this] { return fetchCurrentUserAgain(); });
}

async::Future<void> SessionController::fetchCurrentUserAgain() {
  // There is nothing to refresh without a signed-in user, and a running sign-out must not be
  // undone by a late answer.
  if (!current().is<SignedInAuthState>() || signingOut_) co_return;
  ++userRefreshes_;
  auto& c = ref().container();
  const auto alive = aliveHandle();
  const std::uint64_t generation = generation_;
  // The handle is tested first, so the short circuit keeps the lambda from touching members of a
  // controller that is gone.
  auto stale = [this, generation, alive] {
    return !alive || signingOut_ || generation_ != generation || !current().is<SignedInAuthState>();
  };
  std::shared_ptr<ApiException> refusal;
  try {
    auto building = c.read(authApiProvider.future());
    std::shared_ptr<AuthApi> api = co_await building;
    auto fetching = api->fetchCurrentUser();
    UserInfo user = co_await fetching;
    if (stale()) co_return;
    nlohmann::ordered_json cached = user.toJson();
    publish(SignedInAuthState{std::move(user)});
    auto resolving = c.read(userProfileCacheProvider.future());
    std::shared_ptr<UserProfileCache> cache = co_await resolving;
    // Checked a second time because a sign-out during the wait for the cache may have wiped it,
    // and the write would bring the old user back.
    if (stale()) co_return;
    auto saving = cache->saveUserCache(std::move(cached));
    co_await saving;
  } catch (const ApiException& e) {
    // Other API failures leave the published user as it was.
    if (isAccountRefusal(e)) refusal = copyOf(e);
  } catch (...) {
    noteDropped("session", "refresh the current user", std::current_exception());
  }
  if (!refusal || stale()) co_return;
  // Published before the purge so the refusal shows at once. The purge publishes no state of its
  // own, so the message stays.
  publish(FailedAuthState{refusal->message(), refusal->kind(), std::nullopt});
  auto purging = revokeSessionOnce(std::string(kRefusedMidSessionReason) + *refusal->code(), true);
  co_await purging;
}

// The failed state is built before the first wait, so the referenced exception isn't needed after
// it. It is returned rather than published because this runs inside the restore.
async::Future<AuthState> SessionController::enterAccountRefused(const ApiException& refusal, std::string reason) {
  FailedAuthState failed{refusal.message(), refusal.kind(), std::nullopt};
  auto clearing = ref().read(tokenStoreProvider)->clearTokens();
  co_await clearing;
  auto wiping = signOutWipe(std::move(reason), {.clearCaches = true, .teardownTunnel = false});
  co_await wiping;
  co_return failed;
}

// Callers that arrive during a purge share its future, and their own reason and clearTokens are
// ignored. A purge that finishes at once isn't stored, as there is nothing left to join.
async::Future<void> SessionController::revokeSessionOnce(std::string reason, bool clearTokens) {
  if (purge_) return *purge_;
  const std::uint64_t serial = ++purgeSerial_;
  auto running = purgeRevokedSession(std::move(reason), clearTokens);
  if (running.isReady()) return running;
  purge_ = running;
  // The weak pointer stops the callback from using this once the slot has gone. The serial
  // protects a newer purge: the callback of purge 1, arriving when purgeSerial_ is 2, leaves
  // purge_ alone.
  running.onComplete([this, serial, alive = std::weak_ptr<std::optional<AuthState>>(chosen_)](const auto&) {
    if (alive.expired()) return;
    if (purgeSerial_ == serial) purge_.reset();
  });
  return running;
}

async::Future<void> SessionController::purgeRevokedSession(std::string reason, bool clearTokens) {
  if (clearTokens) {
    auto clearing = ref().read(tokenStoreProvider)->clearTokens();
    co_await clearing;
  }
  // A failing wipe is logged and ends here, so those waiting on the purge see it complete.
  try {
    auto wiping = signOutWipe(std::move(reason), {.clearCaches = true, .teardownTunnel = true});
    co_await wiping;
  } catch (...) {
    noteDropped("session", "wipe the revoked session", std::current_exception());
  }
}

// A guest has no account session to lose. For other states the signed-out state is published first
// and the wipe follows in the background, without clearing the token store.
void SessionController::handleSessionRevoked(std::string reason) {
  if (current().is<GuestAuthState>()) return;
  publish(SignedOutAuthState{});
  bestEffort("session", "revoke the session", revokeSessionOnce(std::move(reason), false)).detach();
}

// Narrower than handleSessionRevoked: a failed or in-progress state is left alone too.
void SessionController::handleSessionVanished() {
  if (!current().is<SignedInAuthState>()) return;
  handleSessionRevoked(std::string(kSessionVanishedReason));
}

// An empty result means either no guest session or storage that couldn't be read; only the latter
// is logged. Other exceptions pass to the caller.
async::Future<std::optional<GuestLinkStore>> SessionController::loadGuestLinksOrNull() {
  try {
    auto loading = loadGuestSession(ref().read(guestLinkStorageProvider));
    auto links = co_await loading;
    co_return links;
  } catch (const GuestStorageUnavailable&) {
    noteDropped("session", "read the guest links", std::current_exception());
  }
  co_return std::nullopt;
}

async::Future<AuthState> SessionController::stateAfterSignOut() {
  auto loading = loadGuestLinksOrNull();
  auto links = co_await loading;
  if (links) co_return GuestAuthState{std::move(*links)};
  co_return SignedOutAuthState{};
}

// The result tells whether guest mode is on afterwards: true without any reading when it already
// is, false for a signed-in user or when no links are found.
async::Future<bool> SessionController::resumeGuestMode() {
  const AuthState now = current();
  if (now.is<SignedInAuthState>()) co_return false;
  if (now.is<GuestAuthState>()) co_return true;
  auto loading = loadGuestLinksOrNull();
  auto links = co_await loading;
  if (!links) co_return false;
  publish(GuestAuthState{std::move(*links)});
  co_return true;
}

void SessionController::resetToSignedOut() {
  publish(SignedOutAuthState{});
  // The controller is passed as a parameter because parameters are copied into the coroutine
  // frame, while captures would die with the temporary lambda.
  [](SessionController* self) -> async::Future<void> {
    try {
      auto after = self->stateAfterSignOut();
      AuthState next = co_await after;
      // A state published during the lookup, such as a new sign-in, is newer and must not be
      // overwritten.
      if (self->current().is<SignedOutAuthState>()) self->publish(std::move(next));
    } catch (...) {
      noteDropped("session", "find the state after sign-out", std::current_exception());
    }
  }(this).detach();
}

async::Future<std::optional<GuestEntryError>> SessionController::addGuestLink(std::string link) {
  return ref().read(guestSessionPortProvider)->addGuestLink(*this, std::move(link));
}

async::Future<GuestLinkRemoval> SessionController::removeGuestLink(std::int64_t id) {
  return ref().read(guestSessionPortProvider)->removeGuestLink(*this, id);
}

// The state changes only after the wipe, so if leaving throws, guest mode stays published.
async::Future<void> SessionController::leaveGuestMode() {
  auto exiting = exitGuestForSignIn();
  co_await exiting;
  publish(SignedOutAuthState{});
}

async::Future<void> SessionController::signOut() {
  auto& c = ref().container();
  signingOut_ = true;
  // Marked before anything is undone, so a quit from here on is picked up by the next launch.
  auto marking = markSignOutOwed(c);
  co_await marking;
  std::exception_ptr failure;
  try {
    // No push registrar runs on this platform, so there is no registration to withdraw.
    auto building = c.read(authApiProvider.future());
    std::shared_ptr<AuthApi> api = co_await building;
    auto loggingOut = api->logout();
    // A false answer means a pair may still be stored, so the mark stays.
    if (co_await loggingOut) {
      auto clearing = clearSignOutOwed(c);
      co_await clearing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The local sign-out runs even when the service part threw. The first failure is the one kept,
  // and it is rethrown at the end.
  try {
    auto local = signOutLocally();
    co_await local;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  signingOut_ = false;
  if (failure) std::rethrow_exception(failure);
}

async::Future<void> SessionController::signOutLocally() {
  auto wiping = signOutWipe(std::string(kSignedOutReason), {.clearCaches = true, .teardownTunnel = true});
  co_await wiping;
  publish(SignedOutAuthState{});
}

// Unlike signOut, this makes no logout call and marks nothing as owed. Failures while clearing
// tokens or wiping are logged, and the state still ends as signed out.
async::Future<void> SessionController::finishAccountDeletion() {
  auto& c = ref().container();
  signingOut_ = true;
  try {
    auto clearing = c.read(tokenStoreProvider)->clearTokens();
    co_await clearing;
  } catch (...) {
    appLogWrite("session", "account deleted, but its tokens could not be cleared: " +
                               async::errorMessage(std::current_exception()), AppLogLevel::warning);
  }
  // Set before the signed-out state is published, so whoever reacts to that state finds the
  // notice.
  c.read(authNoticeProvider.notifier())->set(AuthNotice::accountDeleted);
  try {
    auto local = signOutLocally();
    co_await local;
  } catch (...) {
    appLogWrite("session", "account deleted, but the local sign-out failed: " +
                               async::errorMessage(std::current_exception()), AppLogLevel::warning);
    // signOutLocally publishes only after its wipe, so a throw there leaves this still to do.
    publish(SignedOutAuthState{});
  }
  signingOut_ = false;
}

// Raises the generation before the first wait, so a user fetch already under way sees its answer
// as outdated. The steps run in order through runStep, which swallows their failures.
async::Future<void> SessionController::signOutWipe(std::string reason, WipeOptions options) {
  ++generation_;
  auto& c = ref().container();
  auto coordinator = std::make_shared<SignOutCoordinator>(ref().read(signOutCoordinatorProvider)(c));
  auto step = [coordinator](WipeStep s) { return runStep(coordinator, s); };

  if (options.clearCaches) {
    auto images = step(WipeStep::avatarImages);
    co_await images;
    auto user = step(WipeStep::userCache);
    co_await user;
    auto subscriptions = step(WipeStep::subscriptionsCache);
    co_await subscriptions;
  }
  if (options.teardownTunnel) {
    auto tunnel = step(WipeStep::tunnel);
    co_await tunnel;
  }
  auto purging = step(WipeStep::logsAndTemp);
  co_await purging;
  // Written after the logs are cleared; written earlier, the line would be removed with them.
  appLogWrite("session",
              fmt::format("sign-out ({}): the previous account logs and temp files were cleared", reason));

  // Neither future is awaited until the end, so a slow kill switch or push step doesn't hold up
  // the steps between.
  auto lifting = liftWithin(coordinator, kKillSwitchLiftLimit);
  auto forgetting = step(WipeStep::pushRegistration);

  // Run directly instead of through runStep so that a failure is logged as an error with its own
  // message. The wipe goes on either way.
  if (auto footprint = coordinator->steps.find(WipeStep::accountFootprint);
      footprint != coordinator->steps.end() && footprint->second) {
    std::exception_ptr failed;
    try {
      auto deleting = footprint->second();
      co_await deleting;
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      appLogWrite("session", "account footprint wipe failed — configs may survive logout: " + async::errorMessage(failed),
                  AppLogLevel::error);
    }
  }
  for (WipeStep next : {WipeStep::pullMemory, WipeStep::cacheKey, WipeStep::pingCache, WipeStep::avatarFolder, WipeStep::imageCache,
                        WipeStep::surveyCounters, WipeStep::supportDraft, WipeStep::routingMemory,
                        WipeStep::localProxy, WipeStep::networkPlan}) {
    auto running = step(next);
    co_await running;
  }
  co_await lifting;
  co_await forgetting;
}

// A state still loading or failed, without a value, doesn't count as guest.
bool isGuestSession(const state::AsyncValue<AuthState>& auth) {
  return auth.hasValue() && auth.value().is<GuestAuthState>();
}

const state::Provider<std::shared_ptr<GuestSessionPort>> guestSessionPortProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<GuestSessionPort> { return std::make_shared<NoGuestSessionPort>(); });

const state::AsyncNotifierProvider<SessionController> sessionProvider =
    state::asyncNotifierProvider<SessionController>();

// Yields the id as decimal text, such as "42" for id 42, and an empty string when nobody is signed
// in.
const state::Provider<std::string> signedInUserIdProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  if (!auth.hasValue()) return std::string();
  const auto* in = auth.value().as<SignedInAuthState>();
  return in ? std::to_string(in->user.id) : std::string();
});

// A guest whose store holds no links still yields a store; an empty optional means there is no
// guest session.
const state::Provider<std::optional<GuestLinkStore>> guestLinksProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  if (!auth.hasValue()) return std::optional<GuestLinkStore>();
  const auto* guest = auth.value().as<GuestAuthState>();
  return guest ? std::optional<GuestLinkStore>(guest->links) : std::nullopt;
});

}  // namespace qv
