#pragma once
// The life of one proxy core process for the connection controller: the start from the first
// guard to the connected phase, the readiness wait, the statistics of the session, the exits
// and failures explained, and the stop.
//
// Everything runs on the main loop. A start is never cancelled: it carries a launch id and,
// after every wait, checks that it is still the latest start and that no stop was asked for;
// an overtaken start tears down what it made. Teardowns run one after another on the
// runner's own chain. Outside the runner only its start, stop, statuses, notices and
// statistics are seen; its steps and counters are its own.
//
//   auto runner = CoreRunner::create();
//   auto sub = runner->statusStream().listen([](const VpnStatus& s) { ... });
//   co_await runner->startCore(plan, routing);            // preparing, starting, connected or error
//   co_await runner->stopCore();                          // stopping, disconnected
//
// Every awaited call in this module is first held in a named future and then awaited: g++ 12
// destroys the temporaries of a full-expression that contains co_await twice (lambdas turned
// into std::function, strings, paths), which corrupts whatever they own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/errors/vpn_error_code.h"
#include "connection/errors/vpn_status.h"
#include "core/config/plan/core_launch_plan.h"
#include "core/runner/core_runner_types.h"
#include "core/runner/foreground_gate.h"
#include "core/runner/helper_slot_poller.h"
#include "core/runner/host/core_launch.h"
#include "core/runner/host/core_scope_manager.h"
#include "core/runner/host/tun_privileges.h"
#include "core/runner/observer/core_failure_context.h"
#include "core/runner/observer/core_output_observer.h"
#include "core/runner/observer/leg_verdict.h"
#include "core/runner/observer/log_tail.h"
#include "core/runner/stats/stats_types.h"
#include "core/runner/stats_source/core_stats_source.h"
#include "core/runner/traffic/session_traffic.h"
#include "core/runner/traffic/traffic_sample.h"
#include "core/runner/tunnel/helper_client.h"
#include "core/runner/tunnel/tunnel_dns_publisher.h"
#include "core/runner/tunnel/tunnel_host.h"
#include "features/routing/profile/routing_profile.h"
#include "locations/timeline/stage_timeline.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/process/process.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/core_output.h"

namespace qv {

// The runner's own state error: a start while another one (or a stop) is in progress.
class RunnerStateError : public std::logic_error {
 public:
  explicit RunnerStateError(const std::string& message) : std::logic_error(message) {}
};

// What a runner is made with; every empty member falls back to this machine's own part.
struct CoreRunnerDependencies {
  using StartProcess = std::function<std::shared_ptr<process::ChildProcess>(
      const std::filesystem::path& configPath, const std::filesystem::path& corePath,
      const std::optional<std::filesystem::path>& assetDir, const std::optional<ScopedSpawn>& scope,
      std::optional<std::string> stdinData)>;
  using NewStatsSource =
      std::function<std::shared_ptr<CoreStatsSource>(CoreApiAddress address, std::optional<std::string> executable)>;

  CoreKind kind = CoreKind::xrayTun;
  std::shared_ptr<HelperClient> helperClient;
  StartProcess startProcess;          // spawnCore
  // Ends the core process at a teardown (CoreRunner::stopCoreProcess); its failure fails the stop.
  std::function<async::Future<void>(std::shared_ptr<process::ChildProcess>)> stopProcess;
  NewStatsSource newCoreStatsSource;  // a CoreStatsSource over gRPC with the statsquery fallback
  std::function<async::Future<bool>(std::string corePath)> isBlockedByCoreGroup;
  std::function<async::Future<TunPrivilegeFacts>(std::filesystem::path corePath)> collectTunPrivileges;
  CoreScopeManager* coreScopeManager = nullptr;  // none: the app-wide one
  BoolValueNotifier* foreground = nullptr;       // none: appVisibility().isForeground
  TunnelHost tunnelHost;
  // Where the core program lies (coreBinaryPath), and the sweep of stale cores before a start
  // (the run's first sweep, then one for this core path).
  std::function<std::string()> coreBinaryPath;
  std::function<async::Future<void>(std::filesystem::path corePath)> sweepStaleCores;
};

namespace test {
struct CoreRunnerTesting;
}

class CoreRunner : public std::enable_shared_from_this<CoreRunner> {
 public:
  static std::shared_ptr<CoreRunner> create(CoreRunnerDependencies deps = {});
  ~CoreRunner();
  CoreRunner(const CoreRunner&) = delete;
  CoreRunner& operator=(const CoreRunner&) = delete;

  // ---- start and stop ----
  // Completes when the start has ended (connected, error or disconnected). Throws only
  // RunnerStateError "xray-core engine already busy: <status>".
  async::Future<void> startCore(CoreLaunchPlan plan, RoutingProfile routing);
  // Completes once the runner is disconnected; rethrows a teardown error.
  async::Future<void> stopCore();
  // The stop of a restart on this same runner (the routing reload), and whether the runner may
  // be started again after it.
  enum class RestartStop {
    clear,      // this stop was the runner's last word
    overtaken,  // another stop, a start or the shut-down came in before the core was down
    aborted,    // a stop was asked of the runner while this one ran
  };
  async::Future<RestartStop> stopCoreForRestart();
  // Marks a start in progress as to be abandoned at its next check.
  void abortStartIfStarting();
  async::Future<void> shutdownCoreRunner();
  // The default end of a core process: SIGINT, up to 4 s for the exit, then SIGKILL and up to
  // 3 s more.
  static async::Future<void> stopCoreProcess(std::shared_ptr<process::ChildProcess> process);
  // Waits for a core's configuration to be written to its standard input (the probe cores too).
  // Never fails; a hand-over that fails is a warning and the API wait decides.
  static async::Future<void> handConfigOverStdin(std::shared_ptr<process::ChildProcess> process);

  // ---- what it reports ----
  const VpnStatus& status() const { return status_; }
  async::Stream<VpnStatus> statusStream() const { return statusStream_.stream(); }
  async::Stream<TrafficSample> sampleStream() const { return sampleStream_.stream(); }
  async::Stream<LegVerdict> noticeStream() const { return noticeStream_.stream(); }

  // ---- the session's statistics ----
  std::optional<SessionTraffic> readSessionTraffic() const;
  // The dial errors the core reported for this session, by the word that named them.
  const std::map<std::string, EgressDialFault>& reportedDialFaults();
  // The last dial error the core logged since this start (TCP, else UDP, else outbound).
  std::optional<std::string> dialErrorText();
  // Ends the statistics of the session (the in-service core's restart; not on this platform).
  async::Future<void> stopStatsStream();
  // The resolver of a TUN session, published again after a network change.
  const std::shared_ptr<TunnelDnsPublisher>& tunnelDns() const { return tunnelDns_; }

  // ---- read by the controller, diagnostics and tests ----
  CoreKind kind() const { return deps_.kind; }
  const std::shared_ptr<process::ChildProcess>& process() const { return process_; }
  const std::shared_ptr<const CoreLaunchPlan>& plan() const { return plan_; }
  // The session's statistics source; none without statistics.
  const std::shared_ptr<CoreStatsSource>& statsSource() const { return statsSource_; }
  // The interface the core reported for its outgoing traffic, with its index when known; none
  // until reported in this start.
  std::optional<std::pair<std::string, std::optional<std::int64_t>>> egressInterface() const;

 private:
  friend struct test::CoreRunnerTesting;
  struct SpawnContext;

  explicit CoreRunner(CoreRunnerDependencies deps);

  // ---- status ----
  void setRunnerStatus(VpnStatus status);
  void markCoreConnected();

  // ---- steps of the start ----
  async::Future<void> startDesktopCore(CoreLaunchPlan plan, RoutingProfile routing);
  async::Future<void> startSteps(std::shared_ptr<const CoreLaunchPlan> plan, std::string corePath,
                                 StageTimeline& timeline, std::uint64_t launch);
  async::Future<bool> prepareCoreLogs(std::shared_ptr<const CoreLaunchPlan> plan, const RoutingProfile& routing,
                                      StageTimeline& timeline, std::uint64_t launch);
  async::Future<void> abandonStart(std::uint64_t launch);
  async::Future<Spawned> beginCoreProcess(std::shared_ptr<const CoreLaunchPlan> plan, std::string corePath,
                                          StageTimeline& timeline, std::uint64_t launch);
  async::Future<HelperStart> decideHelperStart(std::shared_ptr<const CoreLaunchPlan> plan, std::uint64_t launch);
  async::Future<bool> spawnCoreWithFallback(std::shared_ptr<const CoreLaunchPlan> plan, std::string corePath,
                                            bool useScope = true,
                                            std::shared_ptr<process::ChildProcess> replacing = nullptr,
                                            std::optional<std::uint64_t> launch = std::nullopt);
  async::Future<ApiWaitResult> waitForCoreApi(std::shared_ptr<CoreStatsSource> statsSource,
                                              std::function<bool()> coreReportedUp, std::function<bool()> abandoned,
                                              std::function<void(const std::vector<std::string>&)> bringUpReport,
                                              std::shared_ptr<HelperSlotPoller> poller,
                                              std::function<std::vector<std::string>()> contextLines);
  // The start `launch` is the latest one and no stop was asked for since.
  bool isStillCurrent(std::uint64_t launch) const { return !stopRequested_ && launchCounter_ == launch; }
  bool isStartAbandoned(std::uint64_t launch, bool viaHelper) const;
  bool isStartOvertaken(std::uint64_t launch, bool viaHelper) const;

  // ---- failures ----
  // The status becomes error with `code`; `text` explains it in the log and stays with the
  // status as its detail.
  void failCoreStart(VpnErrorCode code, std::string_view text);
  // A running session's core is dead: the status becomes error with coreDied and `detail`.
  void reportCoreDeath(std::string detail);
  async::Future<void> handleCoreCrash(std::shared_ptr<const CoreLaunchPlan> plan, int exitCode,
                                      ConnectionStatus statusAtExit, std::uint64_t launchAtExit);
  async::Future<void> failStartApiSilent(std::shared_ptr<const CoreLaunchPlan> plan, const ApiWaitResult& result,
                                         StageTimeline& timeline, std::uint64_t launch);
  async::Future<void> coreExitedUnderHelper(std::shared_ptr<const CoreLaunchPlan> plan,
                                            std::optional<HelperSlotStatus> slotStatus, StageTimeline& timeline,
                                            std::uint64_t launch);
  CoreFailureSources failureSources(const CoreLaunchPlan& plan) const;

  // ---- statistics ----
  // `withHooks` false: the plain re-subscription of a session already running.
  void attachStatsStream(std::shared_ptr<CoreStatsSource> source, bool withHooks = true);
  async::Future<void> checkWedgedCore();
  async::Future<void> applyTunnelNetworkStep(std::shared_ptr<const CoreLaunchPlan> plan);
  async::Future<void> admitWithoutStats(std::shared_ptr<const CoreLaunchPlan> plan,
                                        std::shared_ptr<CoreStatsSource> source, StageTimeline& timeline,
                                        std::uint64_t launch, bool viaHelper);
  void startHelperWatch(std::shared_ptr<CoreStatsSource> source);
  void endHelperWatch();
  void onStatsValue(const std::optional<TrafficSample>& value, bool& hadSample, int& missCount, bool withHooks);
  async::Future<void> helperWatchTick(std::shared_ptr<async::Timer> timer, std::shared_ptr<CoreStatsSource> source);

  // ---- stop ----
  async::Future<void> teardownCore();
  async::Future<void> teardownBody();
  async::Future<void> stopLogTailers();
  async::Future<void> stopHelperSlotAfterTeardown(bool helperManaged, bool helperSlotUnresolved);
  // ---- the core process ----
  void onCoreExit(std::shared_ptr<SpawnContext> context, int exitCode);
  async::Future<bool> handleScopedExit(std::shared_ptr<SpawnContext> context, int exitCode);
  void armScopeCheck(std::shared_ptr<SpawnContext> context);
  async::Future<void> runScopeCheck(std::shared_ptr<SpawnContext> context);
  async::Future<void> crashPath(std::shared_ptr<SpawnContext> context, int exitCode);

  ForegroundGate& foregroundGate();
  CoreOutputObserver& observer();

  CoreRunnerDependencies deps_;

  async::StreamController<VpnStatus> statusStream_ = async::StreamController<VpnStatus>::broadcast();
  async::StreamController<TrafficSample> sampleStream_ = async::StreamController<TrafficSample>::broadcast();
  async::StreamController<LegVerdict> noticeStream_ = async::StreamController<LegVerdict>::broadcast();
  VpnStatus status_;
  std::shared_ptr<process::ChildProcess> process_;
  std::optional<async::Subscription> statsSubscription_;
  std::shared_ptr<CoreStatsSource> statsSource_;
  std::shared_ptr<CoreStatsSource> reattachSource_;
  int reattachCount_ = 0;
  std::optional<async::MonoTime> lastReattachAt_;
  bool helperManaged_ = false;
  bool helperSlotUnresolved_ = false;
  std::uint64_t launchCounter_ = 0;
  std::uint64_t lastLaunch_ = 0;
  std::shared_ptr<async::Timer> helperWatchTimer_;
  std::optional<async::Future<void>> crashHandling_;
  std::uint64_t crashHandlingId_ = 0;
  std::shared_ptr<TunnelDnsPublisher> tunnelDns_;
  std::unique_ptr<CoreLogTailer> coreLogTailer_;
  std::unique_ptr<CoreLogTailer> stdoutLogTailer_;
  std::unique_ptr<CoreOutputObserver> observer_;
  bool statsSilentSinceStart_ = false;
  std::shared_ptr<const CoreLaunchPlan> plan_;
  std::optional<std::string> location_;
  std::optional<TrafficSample> lastSample_;
  std::optional<async::WallTime> lastSampleAt_;
  std::uint64_t statsGeneration_ = 0;
  std::unique_ptr<ForegroundGate> foregroundGate_;
  bool stopRequested_ = false;
  std::uint64_t stopsInFlight_ = 0;
  bool disposed_ = false;
  std::optional<async::Future<void>> teardownTail_;
  std::uint64_t teardownTailId_ = 0;
  std::uint64_t nextTeardownId_ = 0;
  std::map<std::filesystem::path, LogTailMark> leftoverLogs_;
  bool helperWatchAsking_ = false;
  int helperWatchMisses_ = 0;
};

// Sends SIGKILL to every core this run spawned and still remembers; failures are ignored.
void killSpawnedCores();

}  // namespace qv
