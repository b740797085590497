#pragma once
// The session's handle on the system proxy and on the published local proxy listeners. The
// connection controller owns one; the transport step applies through it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/config/build_inputs.h"
#include "core/runner/tunnel/system_proxy_service.h"
#include "platform/async/future.h"

namespace qv {

class SessionProxyPort {
 public:
  struct Publishers {
    // The session's local proxy listeners, as the settings screen and diagnostics read them.
    std::function<void(std::vector<ProxyListener>)> listeners = [](std::vector<ProxyListener>) {};
    // Empty category locations (after the feature check of the controller).
    std::function<void()> clearCategoryLocations = [] {};
  };

  SessionProxyPort(std::shared_ptr<SystemProxyService> service, Publishers publishers)
      : service_(std::move(service)), publishers_(std::move(publishers)) {}

  void publishListeners(std::vector<ProxyListener> listeners) { publishers_.listeners(std::move(listeners)); }
  // Marks the proxy applied with the port before asking the service, so that a later revert
  // restores it even when the service failed half-way; the service's error passes on.
  async::Future<void> applySessionProxy(std::int64_t port);
  // Never throws; a failed revert is logged.
  async::Future<void> revertSessionProxy();

  bool applied() const { return applied_; }
  std::optional<std::int64_t> appliedPort() const { return appliedPort_; }

 private:
  std::shared_ptr<SystemProxyService> service_;
  Publishers publishers_;
  bool applied_ = false;
  std::optional<std::int64_t> appliedPort_;
};

}  // namespace qv
