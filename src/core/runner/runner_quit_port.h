#pragma once
// The quit's hold on the running session: the active core runner's abort and stop, the system
// proxy's revert through the session's proxy handle, and the stale-core sweep at shut-down.

#include <memory>

#include "core/runner/core_runner_providers.h"
#include "core/runner/tunnel/session_proxy_port.h"
#include "platform/state/state.h"
#include "shell/lifecycle/quit_ports.h"

namespace qv {

// The session's proxy handle until the connection controller supplies its own.
inline const auto runnerSessionProxyPortProvider = state::provider([](state::Ref&) {
  return std::make_shared<SessionProxyPort>(platformSystemProxyService(), SessionProxyPort::Publishers{});
});

class RunnerQuitSessionPort final : public QuitSessionPort {
 public:
  explicit RunnerQuitSessionPort(state::Ref& ref) : ref_(ref) {}

  // No connection controller runs in this build of the session; only the runner is there.
  bool controllerExists() const override { return false; }
  void markControllerQuitting() override;
  bool coreActive() const override;
  void abortStartIfStarting() override;
  async::Future<void> stopCore() override;
  async::Future<void> revertSystemProxy() override;

 private:
  std::shared_ptr<CoreRunner> runner() const;
  state::Ref& ref_;
};

// The override of quitSessionPortProvider that the start-up applies.
state::Override runnerQuitSessionPortOverride();

// The quit's core clean-up: the stale-core sweep with the reason "shutdown", installed as the
// process's pending sweep so that a later request reuses it.
async::Future<void> runnerShutdownCoreCleanup();

}  // namespace qv
