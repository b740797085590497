/*
 * Brings one core process up and reports its phase through a status stream. A start clears old
 * logs and tails the new ones, checks the binary, sweeps stale cores, launches the core, waits for
 * its API, applies the tunnel network and then attaches statistics. A desktop start takes a number
 * from launchCounter_ and compares it again after waits, so an overtaken start gives up through
 * abandonStart. Callbacks hold the runner weakly, while its coroutines hold it through
 * shared_from_this, so a shared_ptr has to own it.
 */
#include "core/runner/core_runner.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "core/config/location_checks.h"
#include "core/runner/explain/core_log_paths.h"
#include "core/runner/host/stale_core_reaper.h"
#include "core/runner/runner_text.h"
#include "shell/log/app_log.h"

namespace qv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Decides whether startCore refuses: only error and disconnected allow a new start. The switch has
// no default, which lets the compiler warn about a status added later; the last return serves
// values outside the enumeration.
bool isBusy(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::connected:
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
    case ConnectionStatus::reconnecting:
    case ConnectionStatus::stopping:
      return true;
    case ConnectionStatus::error:
    case ConnectionStatus::disconnected:
      return false;
  }
  return false;
}

async::Future<void> defaultSweep(fs::path corePath) {
  auto first = sweepStaleCoresOnce();
  co_await first;
  std::vector<fs::path> programs{corePath};
  auto reap = reapStaleCores(programs, std::string(kRunnerTag), false);
  co_await reap;
}

// The log file's length and its last bytes, kept for a file that could not be deleted so that
// this start's reading begins past the earlier attempt's output.
std::optional<LogTailMark> leftoverMark(const fs::path& path) {
  std::error_code ec;
  const auto length = fs::file_size(path, ec);
  // A missing or empty file has no earlier output to skip and needs no mark.
  if (ec || length == 0) return std::nullopt;
  LogTailMark mark;
  mark.offset = length;
  // For 1000 bytes the offset is 1000 and the bytes from 936 to the end are kept; a 20-byte file
  // is kept whole.
  const auto keep = std::min<std::uintmax_t>(64, length);
  FILE* file = std::fopen(path.c_str(), "rb");
  // The length alone is still a usable mark, so a file that cannot be opened for reading keeps its
  // offset.
  if (file == nullptr) return mark;
  if (std::fseek(file, static_cast<long>(length - keep), SEEK_SET) == 0) {
    std::string bytes(keep, '\0');
    const auto got = std::fread(bytes.data(), 1, keep, file);
    bytes.resize(got);
    mark.bytesBefore = std::move(bytes);
  }
  std::fclose(file);
  return mark;
}

}  // namespace

std::shared_ptr<CoreRunner> CoreRunner::create(CoreRunnerDependencies deps) {
  return std::shared_ptr<CoreRunner>(new CoreRunner(std::move(deps)));
}

// The dependencies tested here get a production default when the caller left them empty, so later
// code can call them without testing for null. weak_from_this yields nothing until a shared_ptr
// owns the object, so the observer and the foreground gate are built on first use instead.
CoreRunner::CoreRunner(CoreRunnerDependencies deps) : deps_(std::move(deps)) {
  if (!deps_.helperClient) deps_.helperClient = std::make_shared<HelperClient>();
  if (!deps_.stopProcess) deps_.stopProcess = &CoreRunner::stopCoreProcess;
  if (!deps_.startProcess) {
    deps_.startProcess = [](const fs::path& configPath, const fs::path& corePath,
                            const std::optional<fs::path>& assetDir, const std::optional<ScopedSpawn>& scope,
                            std::optional<std::string> stdinData) {
      return spawnCore(configPath, corePath, assetDir, scope, std::move(stdinData));
    };
  }
  if (!deps_.newCoreStatsSource) {
    deps_.newCoreStatsSource = [](CoreApiAddress address, std::optional<std::string> executable) {
      return newCoreStatsSource(std::move(address), std::move(executable));
    };
  }
  if (!deps_.isBlockedByCoreGroup) {
    deps_.isBlockedByCoreGroup = [](std::string corePath) { return isBlockedByCoreGroup(std::move(corePath)); };
  }
  if (!deps_.collectTunPrivileges) {
    deps_.collectTunPrivileges = [](fs::path corePath) { return collectTunPrivileges(std::move(corePath)); };
  }
  if (!deps_.coreScopeManager) deps_.coreScopeManager = &coreScopeManager();
  if (!deps_.foreground) deps_.foreground = &appVisibility().isForeground;
  if (!deps_.coreBinaryPath) deps_.coreBinaryPath = [] { return coreBinaryPath(); };
  if (!deps_.sweepStaleCores) deps_.sweepStaleCores = defaultSweep;
  tunnelDns_ = TunnelDnsPublisher::create(deps_.tunnelHost);
}

CoreRunner::~CoreRunner() = default;

// Reads observer_ directly, since a const method cannot create it; no observer yet means no
// interface.
std::optional<std::pair<std::string, std::optional<std::int64_t>>> CoreRunner::egressInterface() const {
  if (!observer_ || !observer_->egressInterface()) return std::nullopt;
  return std::make_pair(*observer_->egressInterface(), observer_->egressIfIndex());
}

// Built on first use, so call this rather than observer_ where it may not exist yet. The verdict
// callback holds the runner weakly, as a strong hold would form a cycle through observer_.
// Verdicts after the notice stream has closed are dropped.
CoreOutputObserver& CoreRunner::observer() {
  if (!observer_) {
    std::weak_ptr<CoreRunner> weak = weak_from_this();
    observer_ = std::make_unique<CoreOutputObserver>([weak](const LegVerdict& verdict) {
      auto self = weak.lock();
      if (self && !self->noticeStream_.isClosed()) self->noticeStream_.add(verdict);
    });
  }
  return *observer_;
}

// The first callback pauses sampling and log reading, the second resumes them. On the way back the
// old sample time is cleared and the observer told before sampling restarts, so the first new
// sample finds no time from before the pause. The members are tested because they may be null at
// that moment.
ForegroundGate& CoreRunner::foregroundGate() {
  if (!foregroundGate_) {
    std::weak_ptr<CoreRunner> weak = weak_from_this();
    foregroundGate_ = std::make_unique<ForegroundGate>(
        *deps_.foreground,
        [weak] {
          auto self = weak.lock();
          if (!self) return;
          if (self->statsSubscription_) self->statsSubscription_->pause();
          if (self->coreLogTailer_) self->coreLogTailer_->pauseTailing();
        },
        [weak] {
          auto self = weak.lock();
          if (!self) return;
          if (self->statsSource_) self->statsSource_->clearLastSampleTime();
          self->observer().markResumed();
          if (self->statsSubscription_) self->statsSubscription_->resume();
          if (self->coreLogTailer_) self->coreLogTailer_->resumeTailing();
        });
  }
  return *foregroundGate_;
}

// ---- status ----

void CoreRunner::setRunnerStatus(VpnStatus status) {
  // Stored before it is published, so a listener that asks the runner for its status gets the new
  // one. Logging happens even after the stream is closed.
  status_ = std::move(status);
  const auto name = toString(status_.status);
  if (status_.error) {
    appLogWrite(kRunnerTag, fmt::format("phase={} error={}", name, codeText(status_.error->code)), AppLogLevel::error);
  } else {
    appLogWrite(kRunnerTag, fmt::format("phase={}", name), AppLogLevel::info);
  }
  if (!statusStream_.isClosed()) statusStream_.add(status_);
}

void CoreRunner::markCoreConnected() {
  // A fresh status rather than a copy, so no earlier error stays with it. location_ was set by
  // prepareCoreLogs for the launch being reported.
  VpnStatus connected;
  connected.status = ConnectionStatus::connected;
  connected.location = location_;
  connected.connectedSince = async::currentClock().now();
  setRunnerStatus(std::move(connected));
}

void CoreRunner::failCoreStart(VpnErrorCode code, std::string_view text) { setRunnerStatus(qv::failCoreStart(code, text)); }

void CoreRunner::reportCoreDeath(std::string detail) {
  setRunnerStatus(status_.withError(VpnError{VpnErrorCode::coreDied, std::move(detail)}));
}

const std::map<std::string, EgressDialFault>& CoreRunner::reportedDialFaults() {
  return observer().dialMemo().reportedFaults;
}

std::optional<std::string> CoreRunner::dialErrorText() { return observer().dialErrorText(); }

std::optional<SessionTraffic> CoreRunner::readSessionTraffic() const {
  SessionTrafficSource source;
  source.phase = status_.status;
  source.lastSample = lastSample_;
  source.lastSampleAt = lastSampleAt_;
  if (plan_) source.categoryLegs = plan_->outboundLocations;
  return qv::readSessionTraffic(source);
}

// ---- the start ----

async::Future<void> CoreRunner::startCore(CoreLaunchPlan plan, RoutingProfile routing) {
  // Keeps the runner alive across the co_await below even if the caller lets go of it; the other
  // member coroutines here do the same.
  auto self = shared_from_this();
  if (disposed_) {
    appLogWrite(kRunnerTag, "start ignored: this controller has been disposed", AppLogLevel::warning);
    co_return;
  }
  // Starting a busy runner is the caller's mistake and throws, leaving the status alone; failures
  // of the start itself are reported through the status instead.
  if (isBusy(status_.status)) {
    throw RunnerStateError(fmt::format("xray-core engine already busy: {}", toString(status_.status)));
  }
  if (deps_.kind == CoreKind::xray) {
    // The in-service core needs the mobile platform's VPN service, which this platform lacks.
    failCoreStart(VpnErrorCode::connectFailed, "prepare failed: the platform VPN service is not available here");
    co_return;
  }
  auto pendingStartDesktopCore = startDesktopCore(std::move(plan), std::move(routing));
  co_await pendingStartDesktopCore;
}

async::Future<void> CoreRunner::startDesktopCore(CoreLaunchPlan planValue, RoutingProfile routing) {
  auto self = shared_from_this();
  // The number identifies this start from here on. lastLaunch_ records the newest start; should
  // launchCounter_ move on without it, abandonStart can tell that no newer start has taken over
  // the resources.
  const auto launch = ++launchCounter_;
  lastLaunch_ = launch;
  // Cleared so that a stop asked of an earlier start does not abort this one.
  stopRequested_ = false;
  VpnStatus fresh;
  fresh.status = ConnectionStatus::preparing;
  setRunnerStatus(fresh);
  StageTimeline timeline("xray start timeline");
  auto plan = std::make_shared<const CoreLaunchPlan>(std::move(planValue));

  auto preparedPending = prepareCoreLogs(plan, routing, timeline, launch);
  const bool prepared = co_await preparedPending;
  if (!prepared) {
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }

  const std::string corePath = deps_.coreBinaryPath();
  std::error_code ec;
  if (corePath.empty() || !fs::exists(corePath, ec)) {
    failCoreStart(VpnErrorCode::coreMissing, fmt::format("xray core not found at {}", corePath));
    // prepareCoreLogs has already started the tailers, so this early exit has to stop them.
    auto pendingStopLogTailers = stopLogTailers();
    co_await pendingStopLogTailers;
    co_return;
  }

  try {
    auto pendingSweepStaleCores = deps_.sweepStaleCores(corePath);
    co_await pendingSweepStaleCores;
  } catch (const std::exception& e) {
    // The sweep is best effort: a leftover core shows up later as a port or device conflict.
    appLogWrite(kRunnerTag, fmt::format("stale-core sweep failed: {}", e.what()), AppLogLevel::warning);
  }
  timeline.markStage("reap-stale");
  if (!isStillCurrent(launch)) {
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }

  setRunnerStatus(status_.withPhase(ConnectionStatus::starting));

  // co_await is not allowed inside a catch handler, so the exception is carried out of it and
  // handled below.
  std::exception_ptr failure;
  try {
    auto pendingStartSteps = startSteps(plan, corePath, timeline, launch);
    co_await pendingStartSteps;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A failure of an overtaken start must not overwrite the status of the newer one.
  if (launchCounter_ != launch) {
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }
  failCoreStart(VpnErrorCode::connectFailed, fmt::format("Failed to start xray-core: {}", runnerFailureText(failure)));
  try {
    auto pendingTeardownCore = teardownCore();
    co_await pendingTeardownCore;
  } catch (const std::exception& e) {
    appLogWrite(kRunnerTag, fmt::format("teardown after a failed start failed: {}", e.what()), AppLogLevel::warning);
  }
}

async::Future<void> CoreRunner::startSteps(std::shared_ptr<const CoreLaunchPlan> plan, std::string corePath,
                                           StageTimeline& timeline, std::uint64_t launch) {
  auto self = shared_from_this();
  auto spawnedPending = beginCoreProcess(plan, corePath, timeline, launch);
  const auto spawned = co_await spawnedPending;
  // beginCoreProcess has already stopped the tailers or torn the core down on this path.
  if (spawned == Spawned::failed) co_return;
  if (spawned == Spawned::overtaken || !isStillCurrent(launch)) {
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }
  const bool viaHelper = spawned == Spawned::viaHelper;
  // Null for a directly spawned core, whose loss shows in process_ instead; the tests of poller
  // below rely on this.
  auto poller = viaHelper ? std::make_shared<HelperSlotPoller>(deps_.helperClient) : nullptr;

  statsSource_ = deps_.newCoreStatsSource(plan->apiAddress, corePath);
  auto source = statsSource_;

  std::weak_ptr<CoreRunner> weak = weak_from_this();
  auto waiting = waitForCoreApi(
      source, [weak] { auto s = weak.lock(); return s && s->observer().coreReportedUp(); },
      [weak, launch, viaHelper] { auto s = weak.lock(); return !s || s->isStartAbandoned(launch, viaHelper); },
      [weak](const std::vector<std::string>& lines) {
        if (auto s = weak.lock()) s->observer().logTunBringUpReport(lines);
      },
      poller,
      [weak, plan]() -> std::vector<std::string> {
        auto s = weak.lock();
        if (!s) return {};
        return coreFailureContext(s->failureSources(*plan), s->observer());
      });
  auto result = co_await waiting;
  timeline.markStage(fmt::format("api-ready(probes={})", result.probes));

  // Abandonment is tested first, so a start that was given up is not reported as a failed one. A
  // helper's exit report comes next, ahead of the branches that only know the API is silent.
  if (result.abandoned) {
    appLogWrite(kRunnerTag, timelineSummary(timeline), AppLogLevel::warning);
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }
  if (result.helperExit) {
    auto pendingCoreExitedUnderHelper = coreExitedUnderHelper(plan, result.helperExit, timeline, launch);
    co_await pendingCoreExitedUnderHelper;
    co_return;
  }
  // The core reached its ready stage but its API does not answer. That is not a failure: the start
  // is admitted without statistics. A direct core needs process_ to be set for this; without it
  // control goes on to failStartApiSilent.
  if (!result.apiReady && result.stage == CoreStartupStage::ready && (viaHelper || process_)) {
    if (poller) {
      // One last question to the helper, as a core that exited since the wait ended must not be
      // admitted.
      auto pendingPoll = poller->poll(true);
      co_await pendingPoll;
    }
    if (!isStillCurrent(launch)) {
      auto pendingAbandonStart = abandonStart(launch);
      co_await pendingAbandonStart;
    } else if (!poller || !poller->exitReport()) {
      auto pendingAdmitWithoutStats = admitWithoutStats(plan, source, timeline, launch, viaHelper);
      co_await pendingAdmitWithoutStats;
    } else {
      auto pendingCoreExitedUnderHelper = coreExitedUnderHelper(plan, poller->exitReport(), timeline, launch);
      co_await pendingCoreExitedUnderHelper;
    }
    co_return;
  }
  if (!result.apiReady) {
    auto pendingFailStartApiSilent = failStartApiSilent(plan, result, timeline, launch);
    co_await pendingFailStartApiSilent;
    co_return;
  }

  appLogWrite(kRunnerTag, timelineSummary(timeline), AppLogLevel::info);
  auto pendingApplyTunnelNetworkStep = applyTunnelNetworkStep(plan);
  co_await pendingApplyTunnelNetworkStep;
  // The network step waited, so a newer start or the loss of process_ has to be caught before
  // connected is published.
  if (isStartOvertaken(launch, viaHelper)) {
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }
  // Samples of an earlier session are cleared before the stream can deliver new ones, and
  // connected is published last, when readSessionTraffic finds this session's state in place.
  lastSample_.reset();
  lastSampleAt_.reset();
  attachStatsStream(source);
  markCoreConnected();
}

// Asked during the API wait. A missing process_ means a direct start has lost its core; under the
// helper that test is left out, so an empty process_ does not end the wait.
bool CoreRunner::isStartAbandoned(std::uint64_t launch, bool viaHelper) const {
  return stopRequested_ || launchCounter_ != launch || (!viaHelper && !process_);
}

bool CoreRunner::isStartOvertaken(std::uint64_t launch, bool viaHelper) const {
  return !isStillCurrent(launch) || (!viaHelper && !process_);
}

CoreFailureSources CoreRunner::failureSources(const CoreLaunchPlan& plan) const {
  CoreFailureSources sources;
  sources.coreLog = coreLogPathFor(plan.configPath);
  sources.stdoutLog = coreStdoutLogPath(plan.configPath);
  if (auto it = leftoverLogs_.find(sources.coreLog); it != leftoverLogs_.end()) sources.coreLogMark = it->second;
  if (auto it = leftoverLogs_.find(sources.stdoutLog); it != leftoverLogs_.end()) sources.stdoutLogMark = it->second;
  return sources;
}

// Prepares the observer, the log files and the tailers for one launch before any process exists,
// so output is followed from its first line. False means the launch was overtaken, and
// startDesktopCore then goes to abandonStart.
async::Future<bool> CoreRunner::prepareCoreLogs(std::shared_ptr<const CoreLaunchPlan> plan,
                                                const RoutingProfile& routing, StageTimeline& timeline,
                                                std::uint64_t launch) {
  auto self = shared_from_this();
  const auto selectedServer = routing.selectedServer;
  plan_ = plan;
  statsSilentSinceStart_ = false;
  observer().resetOutputObserver(plan->outboundLocations);
  auto pendingStopLogTailers = stopLogTailers();
  co_await pendingStopLogTailers;

  // Delete this configuration's old logs; a file still held open elsewhere is kept and its
  // current end remembered, so reports read only what this start adds.
  std::map<fs::path, LogTailMark> leftovers;
  for (const auto& path : {coreLogPathFor(plan->configPath), coreStdoutLogPath(plan->configPath)}) {
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    if (fs::remove(path, ec) && !ec) continue;
    if (auto mark = leftoverMark(path)) leftovers[path] = *mark;
  }

  // Marks are gathered in a local map and stored only after this test, so an overtaken launch
  // cannot replace those of the newer one.
  if (!isStillCurrent(launch)) co_return false;
  leftoverLogs_ = std::move(leftovers);
  if (!leftoverLogs_.empty()) {
    appLogWrite(kRunnerTag,
                fmt::format("could not clear {} core log file(s) left by an earlier attempt (still held open) — "
                            "reading this start's output past what is already in them",
                            leftoverLogs_.size()),
                AppLogLevel::warning);
  }

  std::weak_ptr<CoreRunner> weak = weak_from_this();
  coreLogTailer_ = std::make_unique<CoreLogTailer>(coreLogPathFor(plan->configPath), [weak](const std::string& line) {
    if (auto s = weak.lock()) s->observer().onCoreLogLine(line);
  });
  coreLogTailer_->startTailing();
  // Tested again after each tailer starts. If the launch has lost its place, control falls through
  // to the end, where whatever was started is stopped.
  if (isStillCurrent(launch)) {
    stdoutLogTailer_ =
        std::make_unique<CoreLogTailer>(coreStdoutLogPath(plan->configPath), [weak](const std::string& line) {
          if (auto s = weak.lock()) s->observer().noteCoreReportedUp(line);
        });
    stdoutLogTailer_->startTailing();
    if (isStillCurrent(launch)) {
      timeline.markStage("tailers");
      location_ = selectedServer;
      co_return true;
    }
  }
  auto forgetting = stopLogTailers();
  co_await forgetting;
  co_return false;
}

async::Future<void> CoreRunner::stopLogTailers() {
  auto self = shared_from_this();
  auto pendingStopCoreLogTailers = stopCoreLogTailers(coreLogTailer_, stdoutLogTailer_, false);
  co_await pendingStopCoreLogTailers;
}

// Cleans up after a start that gives up, without touching a newer one. With launch 3 and the
// counter still at 3, it tears down and, if a stop was asked for, resets the status. With the
// counter at 4 but lastLaunch_ at 3, it only tears down, as no newer start owns the core. With
// both at 4 it does nothing, since the members now belong to launch 4.
async::Future<void> CoreRunner::abandonStart(std::uint64_t launch) {
  auto self = shared_from_this();
  if (launch == launchCounter_) {
    if (crashHandling_) {
      auto pending = *crashHandling_;
      try {
        auto limited = async::timeout(pending, 2s);
        co_await limited;
      } catch (...) {
        // A crash report that takes longer is not waited for; the teardown goes ahead.
      }
    }
    // The wait can let a newer start in, so the number is compared again before the teardown and
    // once more after it.
    if (launch == launchCounter_) {
      auto pendingTeardownCore = teardownCore();
      co_await pendingTeardownCore;
    }
    if (launch == launchCounter_ && stopRequested_) {
      appLogWrite(kRunnerTag, "start aborted: the user asked to stop", AppLogLevel::info);
      setRunnerStatus(VpnStatus{});
    }
    co_return;
  }
  if (launch == lastLaunch_) {
    auto pendingTeardownCore = teardownCore();
    co_await pendingTeardownCore;
  }
}

async::Future<Spawned> CoreRunner::beginCoreProcess(std::shared_ptr<const CoreLaunchPlan> plan, std::string corePath,
                                                    StageTimeline& timeline, std::uint64_t launch) {
  auto self = shared_from_this();
  // Only a tunnel start needs the privilege check. It runs before any process exists, so a refusal
  // has just the tailers to stop.
  if (plan->tun) {
    auto factsPending = deps_.collectTunPrivileges(corePath);
    const auto facts = co_await factsPending;
    // Compared before the refusal is handled, so an overtaken start publishes no error.
    if (!isStillCurrent(launch)) co_return Spawned::overtaken;
    logTunPrivileges(facts);
    if (auto refusal = tunRefusal(facts, corePath)) {
      failCoreStart(refusal->code, fmt::format("Refusing to start xray: {}", refusal->explanation));
      auto pendingStopLogTailers = stopLogTailers();
      co_await pendingStopLogTailers;
      co_return Spawned::failed;
    }
  }
  auto decisionPending = decideHelperStart(plan, launch);
  const auto decision = co_await decisionPending;
  switch (decision) {
    case HelperStart::notTaken: {
      timeline.markStage("helper-probe");
      auto okPending = spawnCoreWithFallback(plan, corePath, true, nullptr, launch);
      const bool ok = co_await okPending;
      // Tested before ok, since an overtaken start has to be reported as such whether or not its
      // spawn worked.
      if (!isStillCurrent(launch)) co_return Spawned::overtaken;
      if (ok) {
        timeline.markStage("spawn");
        co_return Spawned::direct;
      }
      // An unresolved helper slot calls for the full teardown; otherwise the tailers are all that
      // is stopped here.
      if (helperSlotUnresolved_) {
        auto pendingTeardownCore = teardownCore();
        co_await pendingTeardownCore;
      } else {
        auto pendingStopLogTailers = stopLogTailers();
        co_await pendingStopLogTailers;
      }
      co_return Spawned::failed;
    }
    case HelperStart::started:
      timeline.markStage("helper-start");
      co_return Spawned::viaHelper;
    case HelperStart::adoptedLate:
      timeline.markStage("helper-start(adopted-late)");
      co_return Spawned::viaHelper;
    case HelperStart::overtaken:
      co_return Spawned::overtaken;
  }
  co_return Spawned::overtaken;
}

async::Future<HelperStart> CoreRunner::decideHelperStart(std::shared_ptr<const CoreLaunchPlan> plan,
                                                         std::uint64_t launch) {
  auto self = shared_from_this();
  if (!plan->tun) co_return HelperStart::notTaken;
  bool usable = false;
  if (!plan->geoDatabases) {
    auto alivePending = deps_.helperClient->liveness();
    const auto alive = co_await alivePending;
    // An empty answer counts as unusable, the same as an explicit no.
    usable = alive.value_or(false);
  } else {
    // Downloaded geo databases need a helper that can be told where they are; the client here
    // reports no protocol, and no helper answers on this platform.
    auto helloPending = deps_.helperClient->hello();
    const auto hello = co_await helloPending;
    usable = hello.value_or(false);
  }
  if (!isStillCurrent(launch)) co_return HelperStart::overtaken;
  if (!usable) {
    helperManaged_ = false;
    co_return HelperStart::notTaken;
  }
  // A helper that answers but whose start path this client cannot drive: the core is spawned
  // directly, as when no helper is there.
  helperManaged_ = false;
  co_return HelperStart::notTaken;
}

}  // namespace qv
