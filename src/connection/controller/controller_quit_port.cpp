/*
 * Lets the quit act on the session through the provider container. The active runner is looked up
 * on each call rather than remembered, so a runner swapped in between two calls is the one that
 * gets aborted or stopped. The override at the end installs this adapter as the quit port.
 */
#include "connection/controller/controller_quit_port.h"

#include <memory>

#include "connection/controller/connection_controller.h"
#include "core/runner/core_runner_providers.h"
#include "core/runner/tunnel/system_proxy_service.h"

namespace qv {

namespace {

class ControllerQuitSessionPort final : public QuitSessionPort {
 public:
  explicit ControllerQuitSessionPort(state::ProviderContainer& container) : container_(container) {}

  bool controllerExists() const override { return container_.exists(connectionControllerProvider); }
  void markControllerQuitting() override { container_.read(connectionControllerProvider.notifier())->markQuitting(); }
  bool coreActive() const override { return runner() != nullptr; }
  void abortStartIfStarting() override {
    if (auto r = runner()) r->abortStartIfStarting();
  }
  async::Future<void> stopCore() override {
    auto r = runner();
    // With no active runner there is nothing to stop, so the caller gets a future that is already
    // complete.
    if (!r) return async::makeReady();
    return r->stopCore();
  }
  async::Future<void> revertSystemProxy() override { return platformSystemProxyService()->revert(); }

 private:
  std::shared_ptr<CoreRunner> runner() const { return container_.read(activeCoreRunnerProvider); }
  // Held by reference: the container has to outlive the port.
  state::ProviderContainer& container_;
};

}  // namespace

state::Override connectionQuitSessionPortOverride() {
  return quitSessionPortProvider.overrideWith([](state::Ref& ref) -> std::shared_ptr<QuitSessionPort> {
    return std::make_shared<ControllerQuitSessionPort>(ref.container());
  });
}

}  // namespace qv
