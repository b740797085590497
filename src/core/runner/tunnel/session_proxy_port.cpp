/*
 * Tracks whether this session applied the system proxy and on which port, so that a revert reaches
 * the service only when there is something to undo.
 */
#include "core/runner/tunnel/session_proxy_port.h"

#include <fmt/format.h>

#include <exception>

#include "shell/log/app_log.h"

namespace qv {

// The service is created on the first call and shared by later callers.
std::shared_ptr<SystemProxyService> platformSystemProxyService() {
  static auto service = std::make_shared<LinuxSystemProxyService>();
  return service;
}

async::Future<void> SessionProxyPort::applySessionProxy(std::int64_t port) {
  applied_ = true;
  appliedPort_ = port;
  auto apply = service_->apply("127.0.0.1", port);
  co_await apply;
}

async::Future<void> SessionProxyPort::revertSessionProxy() {
  // The listeners and category locations are cleared even when no proxy was applied, as after a
  // tun session.
  publishers_.listeners({});
  publishers_.clearCategoryLocations();
  if (applied_) {
    std::string failure;
    try {
      auto revert = service_->revert();
      co_await revert;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!failure.empty())
      appLogWrite("vpn", fmt::format("system proxy revert failed: {}", failure), AppLogLevel::warning);
  }
  // Reset after a failed revert too, so a second call does not ask the service again.
  applied_ = false;
  appliedPort_.reset();
}

}  // namespace qv
