/*
 * Finishes a connect once the core runs. In proxy mode it first applies the system proxy, and a
 * failure there ends the session; otherwise both modes publish the listeners and category
 * locations and log the timeline. The controller reaches the rest of the program through
 * callbacks, and its sessionProxy pointer must stay valid until the step completes.
 */
#include "core/runner/tunnel/transport_step.h"

#include <fmt/format.h>

#include <exception>
#include <typeinfo>

#include "connection/errors/vpn_error_code.h"
#include "shell/log/app_log.h"

namespace qv {

// Only the exact key "mixed" counts: a plan with just "mixedLan" or "api" gets 10808.
std::int64_t sessionProxyPortFor(const TransportPlanView& plan) {
  auto it = plan.inboundPorts.find("mixed");
  return it == plan.inboundPorts.end() ? kDefaultMixedPort : it->second;
}

std::string describeListeners(const std::vector<ProxyListener>& listeners) {
  std::string out;
  for (const auto& l : listeners) {
    if (!out.empty()) out += ", ";
    // The listener's credentials never reach the log.
    out += fmt::format("{}:{}", l.listen, l.port);
  }
  return out;
}

// The controller and plan are taken by value, so the coroutine frame owns them while it is
// suspended.
async::Future<bool> applyTransportMode(TransportStepController controller, TransportPlanView plan,
                                       SessionTransport mode, bool killSwitchWasArmed) {
  if (mode == SessionTransport::proxy) {
    const auto port = sessionProxyPortFor(plan);
    std::string failure;
    std::string trace;
    // The handlers only record the failure, because C++ does not allow co_await inside a handler;
    // the teardown that has to wait follows after them.
    try {
      auto apply = controller.sessionProxy->applySessionProxy(port);
      co_await apply;
    } catch (const std::exception& e) {
      // No stack trace travels with a C++ exception; its type stands in for one.
      failure = e.what();
      trace = typeid(e).name();
    } catch (...) {
      failure = "unknown error";
      trace = "(no trace)";
    }
    if (!failure.empty()) {
      appLogWrite("vpn",
                  fmt::format("system proxy apply failed: {} — tearing down to avoid direct-traffic leak\n{}", failure, trace),
                  AppLogLevel::error);
      // The order matters: the core shuts down and the proxy is reverted while the kill switch
      // still holds, and only then may it be released. The error status comes last, when the
      // teardown is over.
      if (auto runner = controller.detachCore(StopCause::systemProxyFailure)) {
        auto shutdown = runner->shutdownCoreRunner();
        co_await shutdown;
      }
      auto revert = controller.sessionProxy->revertSessionProxy();
      co_await revert;
      // A kill switch armed before this connect is not this step's to release, so it stays armed.
      if (!killSwitchWasArmed) {
        auto release = controller.releaseKillSwitch();
        co_await release;
      }
      controller.setErrorStatus(VpnError{VpnErrorCode::systemProxyFailed, "system proxy apply failed: " + failure});
      co_return false;
    }
    controller.markStage("sysproxy");
  }
  controller.sessionProxy->publishListeners(plan.proxyListeners);
  controller.publishCategoryLocations();
  if (!plan.proxyListeners.empty())
    appLogWrite("vpn", fmt::format("local proxy: {}", describeListeners(plan.proxyListeners)), AppLogLevel::info);
  appLogWrite("vpn", controller.timelineSummary(), AppLogLevel::info);
  co_return true;
}

}  // namespace qv
