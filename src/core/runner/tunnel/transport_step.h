#pragma once
// The controller's step right after the core is up: the system proxy in proxy mode, and in
// both modes the session's local proxy listeners.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/errors/stop_cause.h"
#include "connection/errors/vpn_error.h"
#include "core/config/build_inputs.h"
#include "core/runner/tunnel/session_proxy_port.h"
#include "platform/async/future.h"

namespace qv {

// The port the mixed inbound has when a proxy-mode plan names none.
inline constexpr std::int64_t kDefaultMixedPort = 10808;

enum class SessionTransport { proxy, tun };

// What the step reads of the launch plan.
struct TransportPlanView {
  std::map<std::string, std::int64_t> inboundPorts;
  std::vector<ProxyListener> proxyListeners;
};

// A runner the controller handed back from detachCore, to be disposed.
class DetachedCoreRunner {
 public:
  virtual ~DetachedCoreRunner() = default;
  virtual async::Future<void> shutdownCoreRunner() = 0;
};

// What the step needs of the connection controller and the connect's timeline.
struct TransportStepController {
  SessionProxyPort* sessionProxy = nullptr;
  // The session's runner, or none; with systemProxyFailure it also leaves the controller.
  std::function<std::shared_ptr<DetachedCoreRunner>(StopCause)> detachCore;
  std::function<async::Future<void>()> releaseKillSwitch;
  // The controller's status becomes error with this error.
  std::function<void(VpnError error)> setErrorStatus;
  std::function<void()> publishCategoryLocations;
  std::function<void(std::string stage)> markStage;
  std::function<std::string()> timelineSummary;
};

// The mixed inbound's port, else 10808.
std::int64_t sessionProxyPortFor(const TransportPlanView& plan);
// "127.0.0.1:10808, 0.0.0.0:10809": the listeners as the log line names them.
std::string describeListeners(const std::vector<ProxyListener>& listeners);

// True when the session may go on; false when a failed system proxy tore it down.
async::Future<bool> applyTransportMode(TransportStepController controller, TransportPlanView plan,
                                       SessionTransport mode, bool killSwitchWasArmed);

}  // namespace qv
