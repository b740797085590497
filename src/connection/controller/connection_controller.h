#pragma once
// The one owner of the VPN session. Every caller that wants a tunnel up or down goes through
// it; it holds the running core runner, remembers what the session was built from, runs every
// operation that changes the session one after another on its chain, mirrors the runner's
// status into its own and hands its collaborators narrow hooks instead of itself.
//
//   auto controller = container.read(connectionControllerProvider.notifier());
//   auto done = controller->connect(subscription);      // queued; completes when its run ends
//   auto stopped = controller->disconnect();            // a running connect gives way first
//
// The session itself is one SessionState value (session_state.h), moved on only here, by the
// commands its operations, the connect pipeline's steps and the runner's statuses give it; the
// published VpnStatus is derived from it on every transition. Parts of the session that later
// collaborators own (the connect pipeline, the live switcher, the auto-reconnect, the routing
// reload) are reached through ConnectionControllerHooks; an unset hook does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/controller/connection_providers.h"
#include "connection/controller/session_memo.h"
#include "connection/controller/session_state.h"
#include "connection/errors/connect_source.h"
#include "connection/errors/stop_cause.h"
#include "connection/errors/vpn_status.h"
#include "connection/kill_switch/kill_switch_port.h"
#include "connection/recovery/recovery_limiter.h"
#include "connection/teardown/session_teardown.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/core_runner.h"
#include "core/runner/start_core_step.h"
#include "core/runner/tunnel/session_proxy_port.h"
#include "platform/async/serial_chain.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

class ConnectionController;

// The hooks of the collaborators that later parts of the controller bring.
struct ConnectionControllerHooks {
  // The connect pipeline; a recovery reason marks an automatic reconnect.
  std::function<async::Future<void>(ConnectionController&, ConnectSource, Subscription, std::optional<std::string>,
                                    std::optional<RecoveryReason>)>
      runConnect;
  // True while a routing hot-reload rebuilds the session.
  std::function<bool()> routingReloadRunning;
  // A category-location report of the running core.
  std::function<void(ConnectionController&, const LegVerdict&)> onCategoryLocationEvent;
  // The live switcher: cancel its debounce and drop its pending location.
  std::function<void()> cancelPendingSwitch;
  // The auto-reconnect watcher: started at build, cancelled at dispose and quit.
  std::function<void(ConnectionController&)> startAutoReconnect;
  std::function<void()> cancelAutoReconnect;
  std::function<void()> cancelPendingAutoReconnect;
  std::function<void()> cancelScheduledReload;
  // Each change of the kill switch's state and of the routing profile.
  std::function<void(const KillSwitchState&)> onKillSwitchStateChanged;
  std::function<void(const RoutingProfile* previous, const RoutingProfile& next)> onRoutingProfileChanged;
  // The routing profile's per-subscription location memory: remember the location that runs.
  std::function<async::Future<void>(std::string location, std::optional<std::int64_t> subscriptionId)>
      setSelectedLocation;
};

extern const state::Provider<ConnectionControllerHooks> connectionControllerHooksProvider;

// The read-only face of the controller handed to its watchers. Every read after the
// controller is gone answers as for no session.
class SessionView {
 public:
  SessionView() = default;
  SessionView(const ConnectionController* controller, async::AliveHandle alive) : controller_(controller), alive_(alive) {}

  VpnStatus state() const;
  std::shared_ptr<CoreRunner> coreRunner() const;
  std::uint64_t generation() const;
  std::optional<std::string> locationInUse() const;
  std::optional<Subscription> subscription() const;
  std::optional<std::string> requestedLocation() const;
  bool stoppedByUser() const;
  bool alive() const { return static_cast<bool>(alive_); }
  std::optional<std::string> currentLocationName() const;
  std::optional<Subscription> sessionSubscription() const;
  bool disconnectPending() const;

 private:
  const ConnectionController* controller_ = nullptr;
  async::AliveHandle alive_;
};

// The configuration builder of the session's launch plans, with the TV flag.
class LaunchPlanPort {
 public:
  LaunchPlanPort(std::function<std::shared_ptr<const CoreConfigBuilder>()> builder, std::function<bool()> isTv)
      : builder_(std::move(builder)), isTv_(std::move(isTv)) {}
  async::Future<CoreLaunchPlan> buildSessionLaunchPlan(CoreBuildRequest request, bool sessionUp,
                                                       std::optional<std::int64_t> lanPort,
                                                       std::optional<std::int64_t> loopbackPort,
                                                       std::set<std::string> extra = {}) const;
  bool isTv() const { return isTv_(); }

 private:
  std::function<std::shared_ptr<const CoreConfigBuilder>()> builder_;
  std::function<bool()> isTv_;
};

// A tunnel another process of the platform started and this one took over. None on this
// platform, so it has no subscription; the location switch and the routing reload still ask,
// so that their decisions keep the shape they have where such a tunnel exists.
class AdoptedTunnelPort {
 public:
  std::optional<Subscription> adoptedSubscription() const { return std::nullopt; }
};

namespace test {
struct SessionDriver;
}

// What a connect that rebuilds a running session put aside, given back when the rebuild fails
// while the old core still runs.
struct SavedSession {
  std::optional<Subscription> subscription;
  std::optional<std::string> requestedLocation;
  std::optional<std::string> locationInUse;
  bool stoppedByUser = false;
};

class ConnectionController final : public state::Notifier<VpnStatus>,
                                   public CoreStepControllerPort,
                                   private SessionTeardownPort {
 public:
  VpnStatus build() override;

  // ---- operations ----
  // Does nothing while quitting. Otherwise resets the limiter and queues the connect pipeline.
  async::Future<void> connect(Subscription subscription, std::optional<std::string> requestedLocation = std::nullopt,
                              ConnectSource source = ConnectSource::user);
  // Queues a stop; a connect holding the chain gives way at its next checkpoint. A failed stop
  // still leaves the pending count; its failure reaches the caller.
  async::Future<void> disconnect();
  // Runs after everything queued before it has settled; its failure reaches only its caller.
  template <class F>
  auto enqueueOperation(F op) {
    return chain_.enqueue(std::move(op));
  }
  async::Future<void> queueRecoveryReconnect(Subscription subscription, std::optional<std::string> location,
                                             RecoveryTicket ticket);
  // Shows and records the location that actually runs, after a connect that kept the session.
  async::Future<void> syncSessionLocation();
  // A location picked on any screen is shown at once, the phase kept (none clears it).
  void showPickedLocation(std::optional<std::string> location);
  // A pick while no tunnel is live becomes the location the session's subscription is
  // connected to next, when that subscription is the current one.
  void rememberPickedLocation(const std::string& location, std::optional<std::int64_t> currentSubscriptionId);
  std::optional<std::string> currentLocationName() const { return memo_.locationInUse; }
  std::optional<Subscription> sessionSubscription() const { return memo_.subscription; }
  // The quit's step, once: no new work from here on and a starting core is asked to abort. It
  // does not stop the core; the quit's own stop of it comes back as the runner's stopping.
  void markQuitting();
  // A routing reload has ended: the runner's own status, whose stop or failure the reload kept
  // from showing, is mirrored as if it had just arrived.
  void routingReloadEnded();
  // A category location of the running session stopped answering; true the first time.
  bool noteCategoryLocationLost(const std::string& location);

  // ---- steps of the connect pipeline and its failure paths ----
  // The next attempt's id, the one after the session's own; the session takes it once the
  // connect begins (a refused one leaves the session's own as the latest).
  LaunchId newLaunch() const { return LaunchId{attemptOf(session_).value + 1}; }
  // Whether the start `launch` may go on: no stop or quit has been asked since, and the session
  // is still that start's (connecting with it, or the running session it will replace).
  bool isCurrentStart(LaunchId launch) const;
  // A connect on a running session: the session keeps showing connected until its inputs are in.
  void rebuildBegins(LaunchId launch);
  // The connect begins to show: the user's stop is forgotten, the subscription and requested
  // location become the session's, and the phase is preparing.
  void beginConnect(LaunchId launch, const Subscription& subscription, const std::optional<std::string>& requested);
  // A new session's health starts unknown and no category location has fallen back yet.
  void clearSessionHealth();
  // What the inputs step chose: the location to connect to, and the in-core backup.
  void recordRequestedLocation(std::optional<std::string> chosen) { memo_.requestedLocation = std::move(chosen); }
  void recordBackupLocation(std::optional<std::string> backup) { memo_.backupLocation = std::move(backup); }
  void recordSessionTransport(VpnTransportMode mode) { memo_.sessionTransportMode = mode; }
  void forgetLocationInUse() { memo_.locationInUse.reset(); }
  SavedSession saveSession() const;
  // A connect refused while a session runs: the session stays as it was.
  void connectRefused();
  // The connect gave way to a stop or the quit.
  void connectAbandoned();
  // …after the previous core was already stopped: nothing is left of the session.
  void connectTornDown();
  // The connect failed; the error is shown. `coreDetached`: its runner has left the controller.
  void connectFailed(LaunchId launch, VpnError error, bool coreDetached = false);
  // A rebuild failed while the old core still runs: the session is given back as it was and
  // shows the runner's own status again.
  void keepRunningSession(const SavedSession& saved);
  // The new runner becomes the controller's (and the active one) and is mirrored.
  void coreSwapped(std::shared_ptr<CoreRunner> runner);
  void watchCoreRunnerStreams(const std::shared_ptr<CoreRunner>& runner);
  void unwatchCoreRunner();
  // Detaches the controller from its runner for `cause` and returns it.
  std::shared_ptr<CoreRunner> detachCore(StopCause cause);
  // The body of every queued stop; `then` says what follows it (a restart keeps the kill switch).
  async::Future<void> stopSession(AfterStop then = AfterStop::nothing);
  // CoreStepControllerPort: the routing and the location of the session that came up.
  void recordSessionRouting(const RoutingProfile& routing) override { memo_.sessionRoutingProfile = routing; }
  void recordSessionLocation(const std::optional<std::string>& location) override { memo_.locationInUse = location; }
  async::Future<void> revertSessionProxy() override;
  async::Future<void> releaseKillSwitch() override;
  async::Future<void> recordSessionStart(std::optional<async::WallTime> time) override;
  async::Future<void> cleanUpSessionFiles() override;

  // ---- read by collaborators and tests ----
  SessionView sessionView() const { return SessionView(this, aliveHandle()); }
  const SessionState& sessionState() const { return session_; }
  const SessionMemo& memo() const { return memo_; }
  // The attempt generation the session's watchers compare their results with.
  std::uint64_t generation() const { return attemptOf(session_).value; }
  RecoveryLimiter& limiter() { return *limiter_; }
  const RecoveryLimiter& limiter() const { return *limiter_; }
  KillSwitchPort& killSwitchPort() { return *killSwitchPort_; }
  SessionProxyPort& sessionProxyPort() { return *sessionProxyPort_; }
  const LaunchPlanPort& launchPlanPort() const { return *launchPlanPort_; }
  AdoptedTunnelPort& adoptedTunnelPort() { return adoptedTunnelPort_; }
  std::shared_ptr<CoreRunner> coreRunner() const { return runnerOf(session_); }
  bool stoppedByUser() const { return quitting_ || userStopped_; }
  bool quitting() const { return quitting_; }
  // The user stopped the connection (and has not asked for it since).
  bool userStopped() const { return userStopped_; }
  int disconnectsPending() const { return disconnectsPending_; }
  int queuedOperations() const { return chain_.queued(); }
  async::Future<void> chainIdle() const { return chain_.whenIdle(); }
  bool alive() const { return mounted(); }
  // False from the moment the controller is disposed; for the coroutines of its collaborators.
  async::AliveHandle lifetime() const { return aliveHandle(); }

 private:
  friend struct test::SessionDriver;

  void makeCollaborators();
  void dispose();
  // Moves the session on and publishes the status derived from it.
  void step(const SessionCommand& command);
  void onCoreStatus(const VpnStatus& s);
  void reconnectAfterCoreDeath(std::optional<std::string> lastLocation);
  async::Future<void> runQueuedStop();
  template <class F>
  void callHook(const F& hook) const {
    if (hook) hook();
  }

  // SessionTeardownPort
  std::shared_ptr<CoreRunner> detachForUserStop() override { return detachCore(StopCause::userDisconnect); }
  void resetForStop() override;
  void showStopping(const std::shared_ptr<CoreRunner>& core, AfterStop then) override;
  void showStopped(const std::shared_ptr<CoreRunner>& core) override;
  bool teardownAlive() const override { return mounted(); }

  SessionMemo memo_;
  SessionState session_;
  ConnectionControllerHooks hooks_;
  std::optional<async::Subscription> statusSubscription_;
  std::optional<async::Subscription> eventSubscription_;
  std::weak_ptr<CoreRunner> watched_;  // the runner whose streams are mirrored
  bool userStopped_ = false;
  int disconnectsPending_ = 0;
  bool quitting_ = false;
  async::SerialChain chain_;
  std::unique_ptr<RecoveryLimiter> limiter_;
  std::unique_ptr<SessionStartStore> sessionStartStore_;
  std::unique_ptr<KillSwitchPort> killSwitchPort_;
  std::shared_ptr<SessionProxyPort> sessionProxyPort_;
  std::unique_ptr<LaunchPlanPort> launchPlanPort_;
  AdoptedTunnelPort adoptedTunnelPort_;
  bool built_ = false;
};

extern const state::NotifierProvider<ConnectionController> connectionControllerProvider;

// The phase shown is connected.
extern const state::Provider<bool> connectionIsConnectedProvider;

}  // namespace qv
