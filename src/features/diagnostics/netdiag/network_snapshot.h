#pragma once
// What the network looked like when a session was judged: the interfaces with their addresses,
// the routes, the policy rules, the resolver's status and any other VPN or proxy software that
// may compete for the traffic. Written to the log under "netdiag"; nothing here ever fails.
//
//   auto diagnostics = std::make_shared<NetworkDiagnostics>();
//   auto logging = logNetworkSnapshot(*diagnostics);
//   co_await logging;
//   auto routes = logRouteSnapshot(*diagnostics, "post-probe");

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/build_inputs.h"
#include "platform/async/future.h"
#include "platform/process/process.h"

namespace qv {

struct NetworkDiagnostics {
  // Runs a system command; the default is process::run with a 5 s limit.
  std::function<async::Future<process::RunOutcome>(std::string program, std::vector<std::string> args)> run;
  // Every address of every interface; throws when unreadable.
  std::function<std::vector<InterfaceAddress>()> interfaces;
  // Interfaces that are this application's own, left out of the competing-software scan.
  std::vector<std::string> ownInterfaces;
};

NetworkDiagnostics systemNetworkDiagnostics();

// Interface names of other VPN or proxy software (WireGuard, OpenVPN and other tunnels, mesh
// VPNs), this application's own left out.
std::vector<std::string> competingInterfaces(const std::vector<InterfaceAddress>& interfaces,
                                             const std::vector<std::string>& own);

async::Future<void> logNetworkSnapshot(const NetworkDiagnostics& diagnostics);
async::Future<void> logRouteSnapshot(const NetworkDiagnostics& diagnostics, std::string label);

}  // namespace qv
