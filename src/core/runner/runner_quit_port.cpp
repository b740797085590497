#include "core/runner/runner_quit_port.h"

#include "core/config/location_checks.h"
#include "core/runner/host/stale_core_reaper.h"

namespace qv {

std::shared_ptr<CoreRunner> RunnerQuitSessionPort::runner() const { return ref_.read(activeCoreRunnerProvider); }

void RunnerQuitSessionPort::markControllerQuitting() {
  // The one part of the quitting mark that belongs to the runner.
  if (auto r = runner()) r->abortStartIfStarting();
}

bool RunnerQuitSessionPort::coreActive() const { return runner() != nullptr; }

void RunnerQuitSessionPort::abortStartIfStarting() {
  if (auto r = runner()) r->abortStartIfStarting();
}

async::Future<void> RunnerQuitSessionPort::stopCore() {
  auto r = runner();
  if (!r) co_return;
  auto pendingStopCore = r->stopCore();
  co_await pendingStopCore;
}

async::Future<void> RunnerQuitSessionPort::revertSystemProxy() {
  auto port = ref_.read(runnerSessionProxyPortProvider);
  auto pendingRevertSessionProxy = port->revertSessionProxy();
  co_await pendingRevertSessionProxy;
}

state::Override runnerQuitSessionPortOverride() {
  return quitSessionPortProvider.overrideWith(
      [](state::Ref& ref) -> std::shared_ptr<QuitSessionPort> { return std::make_shared<RunnerQuitSessionPort>(ref); });
}

async::Future<void> runnerShutdownCoreCleanup() {
  auto sweep = reapStaleCores(std::vector<std::filesystem::path>{coreBinaryPath()}, std::string("shutdown"));
  installSweep(sweep);
  return sweep;
}

}  // namespace qv
