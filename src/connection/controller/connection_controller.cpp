/*
 * Drives one VPN session: commands go through a state machine, and the resulting status is
 * published to the app. Connects, stops and recovery reconnects wait their turn in one operation
 * queue, while the flags that call off a running start are set at once, outside the queue. The
 * core runner's status stream comes back through onCoreStatus, which also keeps the recovery
 * limiter, the stored session start and the system proxy in step. The memo holds what the session
 * was asked for and what it uses, and it outlives a single core. The connecting itself and the
 * reactions to other settings are supplied as hooks, which may be empty.
 */
#include "connection/controller/connection_controller.h"

#include <fmt/format.h>

#include <exception>

#include "connection/errors/vpn_error_code.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "connection/recovery/recovery_reconnect.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/tunnel/system_proxy_service.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "shell/app/shell_inputs.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/package_info.h"

namespace qv {

// ---- SessionView ----

VpnStatus SessionView::state() const { return alive() ? controller_->state() : kDisconnectedStatus; }
// A view may outlive its controller. Each getter therefore checks alive() before touching the
// pointer and otherwise answers as for a session that does not exist: no runner, generation 0, no
// location.
std::shared_ptr<CoreRunner> SessionView::coreRunner() const { return alive() ? controller_->coreRunner() : nullptr; }
std::uint64_t SessionView::generation() const { return alive() ? controller_->generation() : 0; }
std::optional<std::string> SessionView::locationInUse() const {
  return alive() ? controller_->memo().locationInUse : std::nullopt;
}
std::optional<Subscription> SessionView::subscription() const {
  return alive() ? controller_->memo().subscription : std::nullopt;
}
std::optional<std::string> SessionView::requestedLocation() const {
  return alive() ? controller_->memo().requestedLocation : std::nullopt;
}
// With the controller gone this is false, so a caller cannot take its end for a stop by the user.
bool SessionView::stoppedByUser() const { return alive() && controller_->stoppedByUser(); }
std::optional<std::string> SessionView::currentLocationName() const { return locationInUse(); }
std::optional<Subscription> SessionView::sessionSubscription() const { return subscription(); }
// True from the moment a disconnect is requested until its queued stop has finished, not just
// while the stop is running.
bool SessionView::disconnectPending() const { return alive() && controller_->disconnectsPending() > 0; }

// ---- LaunchPlanPort ----

async::Future<CoreLaunchPlan> LaunchPlanPort::buildSessionLaunchPlan(CoreBuildRequest request, bool sessionUp,
                                                                     std::optional<std::int64_t> lanPort,
                                                                     std::optional<std::int64_t> loopbackPort,
                                                                     std::set<std::string> extra) const {
  // The builder and the TV flag are fetched through callbacks for each plan, so a plan uses their
  // values at this moment and not those from when the port was made.
  return qv::buildSessionLaunchPlan(builder_(), std::move(request), sessionUp, lanPort, loopbackPort, std::move(extra),
                                    isTv_());
}

// ---- the controller ----

VpnStatus ConnectionController::build() {
  // build() can run more than once for the same controller. Hooks and collaborators are made the
  // first time only, so the limiter's counts and the proxy port carry over to later runs.
  if (!built_) {
    built_ = true;
    hooks_ = ref().read(connectionControllerHooksProvider);
    makeCollaborators();
  }
  if (hooks_.startAutoReconnect) hooks_.startAutoReconnect(*this);
  if (hooks_.onKillSwitchStateChanged) {
    // The hook is copied into the listener, which therefore does not reach back into this
    // controller.
    ref().listen(killSwitchProvider, [hook = hooks_.onKillSwitchStateChanged](const KillSwitchState& s) { hook(s); });
  }
  if (hooks_.onRoutingProfileChanged) {
    ref().listen(routingProfileProvider,
                 [hook = hooks_.onRoutingProfileChanged](const RoutingProfile* previous, const RoutingProfile& next) {
                   hook(previous, next);
                 });
  }
  // Started without waiting, because build() has to return a status at once. It is skipped where
  // the helper service is not supported.
  if (killSwitchPort_->helperSupported()) ref().read(killSwitchProvider.notifier())->noteHeldKillSwitch().detach();
  ref().onDispose([this] { dispose(); });
  // The status comes from the session and is not assumed to be disconnected, so building again
  // does not hide a session that is still held.
  return statusOf(session_);
}

void ConnectionController::makeCollaborators() {
  // The callbacks below keep the container and read their provider when called. They see current
  // settings that way, and nothing is fixed at construction time.
  auto* container = &ref().container();
  auto alive = aliveHandle();
  limiter_ = std::make_unique<RecoveryLimiter>(ref().read(recoveryClockProvider), [](std::string text) {
    appLogWrite("vpn-recovery", text, AppLogLevel::warning);
  });
  sessionStartStore_ = std::make_unique<SessionStartStore>(preferencesAccessFor(ref()));
  launchPlanPort_ = std::make_unique<LaunchPlanPort>([container] { return container->read(coreConfigBuilderProvider); },
                                                     [container] { return container->read(isTvProvider); });
  KillSwitchPort::Hooks killSwitchHooks;
  killSwitchHooks.helperSupported = [container] { return container->read(helperServiceSupportedProvider); };
  killSwitchHooks.settingAwaited = [container] { return container->read(killSwitchEnabledProvider.future()); };
  // Gives nothing while the setting has no data yet. A caller that needs a definite answer uses
  // settingAwaited, which hands out the future instead.
  killSwitchHooks.settingCurrent = [container]() -> std::optional<bool> {
    const auto value = container->read(killSwitchEnabledProvider);
    if (value.hasData()) return value.value();
    return std::nullopt;
  };
  killSwitchHooks.currentState = [container] { return container->read(killSwitchProvider); };
  killSwitchHooks.controller = [container] { return container->read(killSwitchProvider.notifier()).get(); };
  killSwitchPort_ = std::make_unique<KillSwitchPort>(std::move(killSwitchHooks));
  SessionProxyPort::Publishers publishers;
  // The proxy port can still be working after the controller is gone, because dispose() starts a
  // revert without waiting. The alive check then keeps it from publishing through the container.
  publishers.listeners = [container, alive](std::vector<ProxyListener> listeners) {
    if (alive) container->read(proxyListenersProvider.notifier())->setState(std::move(listeners));
  };
  publishers.clearCategoryLocations = [container, alive] {
    if (alive) container->read(categoryLocationsProvider.notifier())->setState(CategoryLocations{});
  };
  // Shared, unlike the other ports, so that a revert in progress can hold on to it.
  sessionProxyPort_ = std::make_shared<SessionProxyPort>(platformSystemProxyService(), std::move(publishers));
}

void ConnectionController::dispose() {
  // The streams are let go first, so the statuses caused by the shutdown below do not come back
  // into a controller that is being taken apart.
  unwatchCoreRunner();
  callHook(hooks_.cancelAutoReconnect);
  callHook(hooks_.cancelScheduledReload);
  callHook(hooks_.cancelPendingSwitch);
  if (auto runner = runnerOf(session_)) {
    // The controller is gone: nothing is published any more.
    session_ = session::Idle{};
    runner->shutdownCoreRunner().detach();
  }
  // The providers go with the container; the system proxy is put back without waiting.
  auto port = sessionProxyPort_;
  // The empty callback is there for its capture: it keeps the port alive until the revert has
  // ended.
  port->revertSessionProxy().onComplete([port](const async::Future<void>&) {});
}

// The new state is stored before it is published, so whoever reacts to the status already finds
// the matching session. A command that leaves the status equal publishes nothing, unless
// publishesAlways() says otherwise.
void ConnectionController::step(const SessionCommand& command) {
  const auto before = statusOf(session_);
  session_ = nextState(session_, command);
  auto after = statusOf(session_);
  if (publishesAlways(command) || after != before) setState(std::move(after));
}

async::Future<void> ConnectionController::connect(Subscription subscription,
                                                  std::optional<std::string> requestedLocation, ConnectSource source) {
  // Once quitting has begun, a connect ends here as already done and nothing enters the queue.
  if (quitting_) return async::makeReady();
  // The limiter and the pending auto-reconnect are dealt with at the time of the call. Left to the
  // queued part, an old reconnect could still fire while this connect waits its turn.
  limiter_->resetRecoveryLimiter(source == ConnectSource::failoverRevert);
  callHook(hooks_.cancelPendingAutoReconnect);
  return enqueueOperation([this, alive = aliveHandle(), source, subscription = std::move(subscription),
                           requestedLocation = std::move(requestedLocation)]() -> async::Future<void> {
    // The operation may run long after it was queued, so alive is tested first; hooks_ is a member
    // and must not be read if the controller is gone.
    if (!alive || !hooks_.runConnect) return async::makeReady();
    return hooks_.runConnect(*this, source, subscription, requestedLocation, std::nullopt);
  });
}

// Raising the count at once makes isCurrentStart() false for a start already under way, which the
// queued stop could not do while that start holds the queue. Two quick calls raise it to 2, and
// each queued stop takes one off again.
async::Future<void> ConnectionController::disconnect() {
  ++disconnectsPending_;
  limiter_->resetRecoveryLimiter();
  callHook(hooks_.cancelPendingSwitch);
  if (auto runner = coreRunner()) runner->abortStartIfStarting();
  return enqueueOperation([this, alive = aliveHandle()]() -> async::Future<void> {
    if (!alive) return async::makeReady();
    return runQueuedStop();
  });
}

async::Future<void> ConnectionController::runQueuedStop() {
  // Taken before the wait, because the controller may be gone when the stop ends and its counter
  // must not be touched then.
  auto alive = aliveHandle();
  std::exception_ptr failure;
  try {
    auto pendingStop = stopSession();
    co_await pendingStop;
  } catch (...) {
    // The failure is kept and thrown again below, so the count goes down on both paths. If it
    // stayed up, isCurrentStart() would refuse later starts.
    failure = std::current_exception();
  }
  if (alive) --disconnectsPending_;
  if (failure) std::rethrow_exception(failure);
}

// The hooks answer at the time the reconnect runs and not when it is queued. A stop, a quit or
// another chosen subscription in the meantime is therefore seen. Most of them use this, so
// controllerAlive goes along to be asked first.
async::Future<void> ConnectionController::queueRecoveryReconnect(Subscription subscription,
                                                                 std::optional<std::string> location,
                                                                 RecoveryTicket ticket) {
  RecoveryReconnectHooks hooks;
  hooks.controllerAlive = aliveHandle();
  hooks.quitting = [this] { return quitting_; };
  hooks.currentSubscriptionId = [this]() -> std::optional<std::int64_t> {
    const auto current = ref().read(currentSubscriptionProvider);
    if (!current) return std::nullopt;
    return current->id;
  };
  hooks.stoppedByUser = [this] { return stoppedByUser(); };
  hooks.limiter = limiter_.get();
  hooks.runConnect = [this](ConnectSource source, Subscription sub, std::optional<std::string> loc,
                            RecoveryReason reason) -> async::Future<void> {
    if (!hooks_.runConnect) return async::makeReady();
    return hooks_.runConnect(*this, source, std::move(sub), std::move(loc), reason);
  };
  return enqueueOperation([hooks = std::move(hooks), subscription = std::move(subscription),
                           location = std::move(location), ticket]() {
    return runRecoveryReconnect(hooks, subscription, location, ticket);
  });
}

async::Future<void> ConnectionController::syncSessionLocation() {
  const auto location = currentLocationName();
  if (!location) co_return;
  // The status is corrected before the selection is saved, so the display does not wait for the
  // save. If it already shows this location, no command is sent.
  if (statusOf(session_).location != location) step(command::LocationSwitch{*location});
  if (!hooks_.setSelectedLocation) co_return;
  std::optional<std::int64_t> subscriptionId;
  if (memo_.subscription) subscriptionId = memo_.subscription->id;
  auto pendingSelect = hooks_.setSelectedLocation(*location, subscriptionId);
  co_await pendingSelect;
}

// Changes the shown status alone. The memo keeps the location that was asked for until
// rememberPickedLocation() updates it.
void ConnectionController::showPickedLocation(std::optional<std::string> location) {
  step(command::LocationSwitch{std::move(location)});
}

void ConnectionController::rememberPickedLocation(const std::string& location,
                                                  std::optional<std::int64_t> currentSubscriptionId) {
  // The pick counts for this session only if it belongs to the session's own subscription. With a
  // session on subscription 3 while 5 is selected, the memo stays as it is, and a later reconnect
  // does not ask for a location from another subscription.
  if (memo_.subscription && currentSubscriptionId && memo_.subscription->id == *currentSubscriptionId) {
    memo_.requestedLocation = location;
  }
}

bool ConnectionController::noteCategoryLocationLost(const std::string& location) {
  // True the first time a location is reported lost, false for repeats until clearSessionHealth()
  // empties the set, so a caller can react once per location.
  return memo_.fellBackCategoryLocations.insert(location).second;
}

// ---- the connect pipeline's steps ----

bool ConnectionController::isCurrentStart(LaunchId launch) const {
  // A start has to ask this again after each wait: quitting, a requested disconnect or a newer
  // attempt all make it outdated, even though its own code is still running.
  return !quitting_ && disconnectsPending_ == 0 && attemptOf(session_) == launch;
}

void ConnectionController::rebuildBegins(LaunchId launch) { step(command::RebuildBegins{launch}); }

void ConnectionController::beginConnect(LaunchId launch, const Subscription& subscription,
                                        const std::optional<std::string>& requested) {
  // The memo and the flag are set before the step publishes, so listeners see the new subscription
  // together with the new status. Clearing userStopped_ also allows recovery for this session
  // again.
  memo_.subscription = subscription;
  memo_.requestedLocation = requested;
  userStopped_ = false;
  step(command::BeginConnect{launch});
}

void ConnectionController::clearSessionHealth() {
  memo_.fellBackCategoryLocations.clear();
  ref().read(egressHealthProvider.notifier())->setState(EgressHealth::unknown);
  ref().read(egressDialFaultProvider.notifier())->setState(std::nullopt);
}

// A snapshot of what beginConnect() overwrites, taken so that keepRunningSession() can put it back
// if the old session goes on.
SavedSession ConnectionController::saveSession() const {
  return SavedSession{memo_.subscription, memo_.requestedLocation, memo_.locationInUse, stoppedByUser()};
}

void ConnectionController::connectRefused() { step(command::Refused{}); }

void ConnectionController::connectAbandoned() {
  const auto runner = coreRunner();
  // The command carries whether the core is connected at this moment, because an abandoned attempt
  // may leave a working session behind. Having no runner counts as not connected.
  step(command::Abandon{runner && runner->status().status == ConnectionStatus::connected});
}

void ConnectionController::connectTornDown() { step(command::TornDown{}); }

void ConnectionController::connectFailed(LaunchId launch, VpnError error, bool coreDetached) {
  step(command::ConnectFailed{launch, std::move(error), coreDetached});
}

void ConnectionController::keepRunningSession(const SavedSession& saved) {
  memo_.subscription = saved.subscription;
  memo_.requestedLocation = saved.requestedLocation;
  memo_.locationInUse = saved.locationInUse;
  userStopped_ = saved.stoppedByUser;
  const auto runner = coreRunner();
  // Without a runner there is no session to show, so only the memo and the stop flag are restored.
  if (!runner) return;
  auto active = ref().read(activeCoreRunnerProvider.notifier());
  if (active->state() != runner) active->setState(runner);
  watchCoreRunnerStreams(runner);
  // The runner may have changed status while nobody listened to it, so its present status is
  // applied once by hand.
  step(command::CoreStatus{runner->status()});
}

void ConnectionController::coreSwapped(std::shared_ptr<CoreRunner> runner) {
  auto active = ref().read(activeCoreRunnerProvider.notifier());
  if (active->state() != runner) active->setState(runner);
  // The session must hold the new runner before its streams are watched: the status listener drops
  // anything from a runner that is not the session's.
  step(command::CoreSwapped{runner});
  watchCoreRunnerStreams(runner);
}

// ---- the runner's streams ----

void ConnectionController::watchCoreRunnerStreams(const std::shared_ptr<CoreRunner>& runner) {
  // The old subscriptions are dropped first, so at most one runner is listened to at a time.
  unwatchCoreRunner();
  watched_ = runner;
  // The listener is kept by the subscription, so a strong pointer in it would keep a replaced
  // runner alive.
  std::weak_ptr<CoreRunner> weak = runner;
  eventSubscription_ = runner->noticeStream().listen(aliveHandle().guard([this](const LegVerdict& verdict) {
    if (hooks_.onCategoryLocationEvent) hooks_.onCategoryLocationEvent(*this, verdict);
  }));
  statusSubscription_ = runner->statusStream().listen(
      aliveHandle().guard([this, weak](const VpnStatus& status) {
        // A status of a runner that is no longer the session's changes nothing.
        const auto runner = weak.lock();
        if (!runner || runnerOf(session_) != runner) return;
        onCoreStatus(status);
      }));
}

// Clearing watched_ as well matters to routingReloadEnded(), which does nothing for a runner that
// is not being watched.
void ConnectionController::unwatchCoreRunner() {
  statusSubscription_.reset();
  eventSubscription_.reset();
  watched_.reset();
}

void ConnectionController::onCoreStatus(const VpnStatus& s) {
  if (hooks_.routingReloadRunning && hooks_.routingReloadRunning() && s.status != ConnectionStatus::connected &&
      s.status != ConnectionStatus::error) {
    // The user sees one reconnecting phase for the whole reload, with the session's location
    // and connection time.
    step(command::Reload{});
    return;
  }
  // Read before the step changes it. Whether a connected status ends a reconnect or starts a new
  // session can be told only from the status shown before.
  const auto previous = statusOf(session_).status;
  const bool coreDied = s.status == ConnectionStatus::error && errorCodeOf(s) == VpnErrorCode::coreDied;
  if (coreDied) {
    step(command::CoreDied{s});
  } else if (s.status == ConnectionStatus::stopping && quitting_) {
    step(command::Stop{AfterStop::quit});
  } else {
    step(command::CoreStatus{s});
  }
  // What follows goes by the status the session settled on and not by s, since the state machine
  // decides what a core's status means for the session.
  const auto shown = statusOf(session_);
  if (shown.status == ConnectionStatus::connected) {
    limiter_->markSessionConnected();
    // Coming from reconnecting, the stored start time stays, so the session's duration runs on
    // across a reload. From any other status the new connection time is recorded.
    if (previous != ConnectionStatus::reconnecting) recordSessionStart(shown.connectedSince).detach();
  } else if (shown.status == ConnectionStatus::disconnected || shown.status == ConnectionStatus::error) {
    limiter_->settleRecoveryOnStop();
    // Copied before the memo is cleared, because the reconnect after a core's death should go back
    // to the location that was really in use.
    auto lastLocation = memo_.locationInUse;
    memo_.locationInUse.reset();
    recordSessionStart(std::nullopt).detach();
    revertSessionProxy().detach();
    if (coreDied) reconnectAfterCoreDeath(std::move(lastLocation));
  }
}

void ConnectionController::reconnectAfterCoreDeath(std::optional<std::string> lastLocation) {
  const auto subscription = sessionView().sessionSubscription();
  // No reconnect against the user's wish, none without a subscription to connect to, and none when
  // the limiter hands out no ticket, which keeps a core that dies repeatedly from being restarted
  // without end.
  if (stoppedByUser() || !subscription) return;
  const auto ticket = limiter_->tryStartRecovery(RecoveryReason::coreDeath);
  if (!ticket) return;
  const auto budget = limiter_->recoveryBudgetOf(RecoveryReason::coreDeath);
  appLogWrite("vpn",
              fmt::format("a VPN core died mid-session (watchdog verdict) — auto-reconnecting once ({}/{}) to restore "
                          "the tunnel",
                          budget.used, budget.cap),
              AppLogLevel::warning);
  // The location in use wins over the requested one. If neither is known, the reconnect is queued
  // without a location.
  auto location = lastLocation ? lastLocation : memo_.requestedLocation;
  queueRecoveryReconnect(*subscription, std::move(location), *ticket).detach();
}

// While a reload runs, onCoreStatus() shows the core's intermediate statuses as reconnecting. If
// the core ended up, say, disconnected, that was never shown, so its real status is passed through
// again here. The routingReloadRunning hook must answer false by then, or the status would be
// turned into reconnecting once more.
void ConnectionController::routingReloadEnded() {
  const auto runner = runnerOf(session_);
  if (!runner || watched_.lock() != runner || statusOf(session_).status == runner->status().status) return;
  const auto status = runner->status();
  onCoreStatus(status);
}

// Blocks new connects, outdates a start in progress and rules out recovery, but does not stop the
// session itself. A second call changes nothing.
void ConnectionController::markQuitting() {
  if (quitting_) return;
  quitting_ = true;
  userStopped_ = true;
  limiter_->resetRecoveryLimiter();
  callHook(hooks_.cancelAutoReconnect);
  callHook(hooks_.cancelScheduledReload);
  callHook(hooks_.cancelPendingSwitch);
  if (auto runner = coreRunner()) runner->abortStartIfStarting();
}

// ---- teardown ----

std::shared_ptr<CoreRunner> ConnectionController::detachCore(StopCause cause) {
  // From here on the stop is shown through showStopping() and showStopped(), so the runner's own
  // statuses must no longer arrive beside them.
  unwatchCoreRunner();
  ref().read(egressHealthProvider.notifier())->setState(EgressHealth::unknown);
  ref().read(egressDialFaultProvider.notifier())->setState(std::nullopt);
  // A system proxy failure is not the user's decision, so it neither marks the session as stopped
  // by the user nor cancels a waiting reconnect or location switch.
  if (cause != StopCause::systemProxyFailure) userStopped_ = true;
  limiter_->settleRecoveryOnStop();
  if (cause != StopCause::systemProxyFailure) {
    callHook(hooks_.cancelPendingAutoReconnect);
    callHook(hooks_.cancelPendingSwitch);
  }
  memo_.locationInUse.reset();
  memo_.sessionTransportMode.reset();
  // A user's stop keeps the stopped runner until the next connect replaces it; any other cause
  // gives it away, and the state lets go of it with the failure that follows.
  if (cause != StopCause::userDisconnect) ref().read(activeCoreRunnerProvider.notifier())->setState(nullptr);
  // May be null when the session holds no runner. The session keeps its own reference until a
  // later command changes the state.
  return runnerOf(session_);
}

async::Future<void> ConnectionController::stopSession(AfterStop then) { return qv::stopSession(*this, then); }

void ConnectionController::resetForStop() {
  // Leaving the reload's reconnecting state already dropped its kept connection time.
  limiter_->resetRecoveryLimiter();
}

void ConnectionController::showStopping(const std::shared_ptr<CoreRunner>&, AfterStop then) {
  step(command::Stop{then});
}

void ConnectionController::showStopped(const std::shared_ptr<CoreRunner>& core) {
  // The final status is read from the core itself, so core must not be null here.
  step(command::StopEnded{core->status()});
}

async::Future<void> ConnectionController::revertSessionProxy() {
  // The local copy keeps the port alive across the wait, even if the controller goes in the
  // meantime.
  auto port = sessionProxyPort_;
  auto pendingRevert = port->revertSessionProxy();
  co_await pendingRevert;
}

async::Future<void> ConnectionController::releaseKillSwitch() { return killSwitchPort_->releaseKillSwitch(); }

// An empty time stands for no running session; onCoreStatus() passes it when the session has ended
// or failed.
async::Future<void> ConnectionController::recordSessionStart(std::optional<async::WallTime> time) {
  return sessionStartStore_->recordSessionStart(time);
}

async::Future<void> ConnectionController::cleanUpSessionFiles() {
  // The cleaning is done before this returns. The finished future only gives it the same form as
  // the other teardown steps.
  qv::cleanUpSessionFiles(ref().read(coreConfigBuilderProvider)->files());
  return async::makeReady();
}

// The hooks are empty unless this provider is overridden. Without runConnect, a queued connect
// finishes without starting anything.
const state::Provider<ConnectionControllerHooks> connectionControllerHooksProvider =
    state::provider([](state::Ref&) { return ConnectionControllerHooks{}; });

const state::NotifierProvider<ConnectionController> connectionControllerProvider =
    state::notifierProvider<ConnectionController>();

// Reconnecting counts as not connected, so this turns false during a routing reload although the
// session goes on.
const state::Provider<bool> connectionIsConnectedProvider = state::provider([](state::Ref& ref) {
  return ref.watch(connectionControllerProvider).status == ConnectionStatus::connected;
});

}  // namespace qv
