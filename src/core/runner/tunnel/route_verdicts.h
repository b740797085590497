#pragma once
// Whether the kernel really routes internet traffic through the tunnel, read with "ip route get".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runner/tunnel/linux_network_state.h"
#include "core/runner/tunnel/tunnel_host.h"
#include "platform/async/future.h"

namespace qv {

struct RouteOwner {
  std::optional<std::string> device;
  DefaultRouteOwner owner = DefaultRouteOwner::unknown;
  bool operator==(const RouteOwner&) const = default;
};

// The owner named by the output of a successful "ip route get".
RouteOwner parseRouteOwner(std::string_view output);
// Never throws: a command that fails, times out or cannot start gives `unknown`.
async::Future<RouteOwner> routeOwnerFor(TunnelHost host, std::string address);

// Checks the IPv4 and IPv6 internet routes, stores the verdicts in the run's state and logs
// them under "linux-routes". False only when IPv4 traffic leaves past the tunnel.
async::Future<bool> checkDefaultRouteCapture(TunnelHost host, bool tunnelHasIpv6);

}  // namespace qv
