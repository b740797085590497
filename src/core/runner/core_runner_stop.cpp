// The end of a session: the stop, the teardown chain and its body, the disposal, and the
// app-wide kill of spawned cores.

#include <signal.h>

#include <fmt/format.h>

#include "core/runner/core_runner.h"
#include "core/runner/host/process_runner.h"
#include "core/runner/runner_text.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "platform/async/launch.h"
#include "platform/async/timer.h"
#include "shell/lifecycle/spawned_cores.h"
#include "shell/log/app_log.h"

namespace qv {

using namespace std::chrono_literals;

// Takes a session down and leaves the runner ready for another start or for disposal. stopCore
// raises launchCounter_ even when already disconnected, so a start suspended elsewhere can see
// that it was overtaken. It then publishes stopping, awaits teardownCore and publishes a fresh
// status, keeping stopsInFlight_ correct when a step throws. teardownCore queues its callers so
// that teardownBody runs for one of them at a time, ending statistics and tunnel DNS before the
// core.
async::Future<void> CoreRunner::stopCore() {
  auto self = shared_from_this();
  ++launchCounter_;
  if (status_.status == ConnectionStatus::disconnected) co_return;
  ++stopsInFlight_;
  std::exception_ptr failure;
  try {
    setRunnerStatus(status_.withPhase(ConnectionStatus::stopping));
    auto pendingTeardownCore = teardownCore();
    co_await pendingTeardownCore;
    setRunnerStatus(VpnStatus{});
  } catch (...) {
    failure = std::current_exception();
  }
  --stopsInFlight_;
  if (failure) std::rethrow_exception(failure);
}

async::Future<CoreRunner::RestartStop> CoreRunner::stopCoreForRestart() {
  auto self = shared_from_this();
  // Read before this call's own stop is counted, so a positive number means someone else was
  // already stopping the session.
  const bool otherStop = stopsInFlight_ > 0;
  const bool abortBefore = stopRequested_;
  const auto launch = launchCounter_;
  auto pendingStopCore = stopCore();
  co_await pendingStopCore;
  // This stop moved the launch counter on once; another stop or a start moved it again.
  if (disposed_ || otherStop || launchCounter_ != launch + 1) co_return RestartStop::overtaken;
  // Only an abort requested during this stop counts here; a flag that was already set beforehand
  // does not cancel the restart.
  if (stopRequested_ && !abortBefore) co_return RestartStop::aborted;
  co_return RestartStop::clear;
}

// Only raises the flag; nothing is stopped here. The stopping phase is included because a restart
// passes through it, and stopCoreForRestart reads the flag after its stop.
void CoreRunner::abortStartIfStarting() {
  switch (status_.status) {
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
    case ConnectionStatus::reconnecting:
    case ConnectionStatus::stopping:
      stopRequested_ = true;
      break;
    default:
      break;
  }
}

// disposed_ is set first, so a restart waiting in its stop ends as overtaken. The streams close
// last because stopCore still publishes statuses.
async::Future<void> CoreRunner::shutdownCoreRunner() {
  auto self = shared_from_this();
  disposed_ = true;
  if (foregroundGate_) foregroundGate_->stopForegroundGate();
  auto pendingStopCore = stopCore();
  co_await pendingStopCore;
  statusStream_.close();
  sampleStream_.close();
  noticeStream_.close();
}

// Each call waits for the teardown queued before it and then runs its own body, so three
// overlapping calls run in the order they were made. The new tail is stored before the work is
// spawned, so the next caller queues behind it.
async::Future<void> CoreRunner::teardownCore() {
  auto self = shared_from_this();
  auto previous = teardownTail_;
  async::Completer<void> done;
  const auto id = ++nextTeardownId_;
  teardownTail_ = done.future();
  teardownTailId_ = id;
  async::spawn([self, previous, done, id]() -> async::Future<void> {
    if (previous) {
      try {
        co_await *previous;
      } catch (...) {
        // The previous teardown's failure belongs to its own caller.
      }
    }
    std::exception_ptr failure;
    try {
      auto pendingTeardownBody = self->teardownBody();
      co_await pendingTeardownBody;
    } catch (...) {
      failure = std::current_exception();
    }
    // Only the newest teardown clears the tail. If number 2 is queued when number 1 ends, the tail
    // stays in place for 2.
    if (self->teardownTailId_ == id) self->teardownTail_.reset();
    if (failure) {
      done.completeError(failure);
    } else {
      done.complete();
    }
  });
  auto pendingFuture = done.future();
  co_await pendingFuture;
}

async::Future<void> CoreRunner::teardownBody() {
  auto self = shared_from_this();
  endHelperWatch();
  auto pendingStopLogTailers = stopLogTailers();
  co_await pendingStopLogTailers;
  auto pendingStopStatsStream = stopStatsStream();
  co_await pendingStopStatsStream;
  // The in-service core belongs to the platform's VPN service, which this platform lacks.
  if (deps_.kind == CoreKind::xray) co_return;

  auto pendingStopTunnelDns = tunnelDns_->stopTunnelDns();
  co_await pendingStopTunnelDns;
  dnsLeakRisk().set(std::nullopt);

  // Copied and cleared before the next suspension, so a second teardown in the queue does not stop
  // the same helper slot again.
  const bool managed = helperManaged_;
  const bool unresolved = helperSlotUnresolved_;
  helperManaged_ = false;
  helperSlotUnresolved_ = false;
  if (!managed) {
    // process_ is emptied before the signal is sent, so crashPath no longer recognises the process
    // and the exit caused by this stop is not taken for a crash.
    auto process = std::move(process_);
    process_.reset();
    if (process) {
      auto pendingStopCoreProcess = deps_.stopProcess(process);
      co_await pendingStopCoreProcess;
    }
  }
  auto pendingStopHelperSlotAfterTeardown = stopHelperSlotAfterTeardown(managed, unresolved);
  co_await pendingStopHelperSlotAfterTeardown;
}

// managed means the helper ran this session's core; unresolved means a helper start was given up
// without a known outcome. In both cases the slot is stopped, and a failed request is only logged
// so that it does not fail the teardown.
async::Future<void> CoreRunner::stopHelperSlotAfterTeardown(bool managed, bool unresolved) {
  auto self = shared_from_this();
  if (!managed && !unresolved) co_return;
  std::optional<HelperStopResult> stopped;
  try {
    auto stoppedPending = deps_.helperClient->stop("xray");
    stopped = co_await stoppedPending;
  } catch (...) {
    stopped.reset();
  }
  if (!managed) {
    if (!stopped) {
      appLogWrite(kRunnerTag,
                  "the helper start this session gave up on is still unresolved (its stop got no answer) — keeping "
                  "the stale-core sweep armed",
                  AppLogLevel::warning);
    } else if (stopped->stopped > 0) {
      appLogWrite(kRunnerTag,
                  fmt::format("the helper start this session gave up on had brought up a core after all — the helper "
                              "stopped it (stopped={})",
                              stopped->stopped),
                  AppLogLevel::warning);
    }
    co_return;
  }
  if (!stopped || stopped->stopped == 0) {
    appLogWrite(kRunnerTag,
                fmt::format("helper /stop terminated nothing ({}) — the core it was managing is unaccounted for, "
                            "keeping the stale-core sweep armed",
                            stopped ? "stopped=0" : "no answer"),
                AppLogLevel::warning);
  }
}

// Asks with SIGINT and allows 4 s, then uses SIGKILL and allows 3 s, so a stubborn process holds
// up the teardown for about 7 s at most. Only timeouts are absorbed; other errors reach the
// caller. The process must not be null.
async::Future<void> CoreRunner::stopCoreProcess(std::shared_ptr<process::ChildProcess> process) {
  process->sendSignal(SIGINT);
  bool exited = false;
  try {
    auto limited = async::timeout(process->exited(), 4s);
    co_await limited;
    exited = true;
  } catch (const async::TimeoutError&) {
    // Still running after 4 s: it is killed below.
  }
  if (exited) co_return;
  process->sendSignal(SIGKILL);
  try {
    auto limited = async::timeout(process->exited(), 3s);
    co_await limited;
  } catch (const async::TimeoutError&) {
    // Left to spawnedCorePids and the next start's stale-core sweep.
  }
}

void killSpawnedCores() { lifecycle::killSpawnedCores(); }

}  // namespace qv
