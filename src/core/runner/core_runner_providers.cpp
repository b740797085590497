#include "core/runner/core_runner_providers.h"

namespace qv {

ConnectionStatus ActiveRunnerPhaseNotifier::build() {
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  auto runner = ref().watch(activeCoreRunnerProvider);
  if (!runner) return ConnectionStatus::disconnected;
  std::weak_ptr<CoreRunner> weak = runner;
  subscription_ = runner->statusStream().listen([this, weak](const VpnStatus& status) {
    if (weak.expired() || !mounted()) return;
    setState(status.status);
  });
  ref().onDispose([this] {
    if (subscription_) subscription_->cancel();
    subscription_.reset();
  });
  return runner->status().status;
}

}  // namespace qv
