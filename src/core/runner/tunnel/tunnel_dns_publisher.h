#pragma once
// A TUN session's DNS: the first publish once the core is up, re-publishes after the machine
// slept or when the controller asks, and the revert at teardown.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/tunnel/linux_tunnel_dns.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qv {

// What the tunnel steps read of the session's launch plan.
struct TunnelPlanView {
  bool tun = false;
  std::optional<std::string> dnsServer;
  std::vector<std::string> tunAddresses;  // the TUN interface's addresses with their prefixes
  bool operator==(const TunnelPlanView&) const = default;
};

// Some TUN address is an IPv6 one.
bool tunnelHasIpv6(const TunnelPlanView& plan);

// The route verdicts of a TUN session.
async::Future<bool> verifyTunnelRouting(TunnelHost host, TunnelPlanView plan);

class TunnelDnsPublisher : public std::enable_shared_from_this<TunnelDnsPublisher> {
 public:
  using Check = std::function<bool()>;

  static std::shared_ptr<TunnelDnsPublisher> create(TunnelHost host = {});

  // Only for a TUN plan, only while `isCurrent` holds; a call while another runs is dropped.
  async::Future<void> publishOnTunnel(TunnelPlanView plan, Check isCurrent);
  // Sets the leak risk from `published` and re-publishes at the first tick after a sleep.
  void armSleepWatch(TunnelPlanView plan, bool published, Check isCurrent, Check planStillCurrent);
  // Cancels the watch and reverts the link; the runner's teardown awaits it, whatever ended
  // the session (a stop, a failed start, the core's death).
  async::Future<void> stopTunnelDns();

  const std::shared_ptr<LinuxTunnelDns>& dns() const { return dns_; }
  bool busy() const { return busy_; }
  bool sleepWatchArmed() const { return sleepWatch_.isActive(); }

 private:
  explicit TunnelDnsPublisher(TunnelHost host) : dns_(LinuxTunnelDns::create(std::move(host))) {}
  void setLeakRiskFrom(bool published);

  std::shared_ptr<LinuxTunnelDns> dns_;
  async::Timer sleepWatch_;
  async::WallTime lastTick_{};
  bool busy_ = false;
};

// The runner's network step once the core is up: the first publish (reverting what it applied
// when it fails) and the sleep watch for a TUN plan with a DNS server, and for every TUN plan
// the route verdicts.
async::Future<void> applyTunnelNetworkStep(std::shared_ptr<TunnelDnsPublisher> publisher, TunnelPlanView plan,
                                           TunnelDnsPublisher::Check isCurrent,
                                           TunnelDnsPublisher::Check planStillCurrent);

}  // namespace qv
