#pragma once
// What this run has learnt about the host's DNS and routing around the tunnel: read by the
// home screen's notices and the diagnostics snapshot. None means "not checked in this run".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/stream.h"

namespace qv {

enum class ResolvConfMode { stub, foreign, unknown };
enum class LinuxDnsFailure { unavailable, timedOut, refused, other };
enum class DefaultRouteOwner { tunnel, elsewhere, unknown };
enum class LinuxIpv6Capture { captured, noRoute, bypassed, notInTunnel };

std::string_view toString(ResolvConfMode mode);
std::string_view toString(LinuxDnsFailure failure);
std::string_view toString(DefaultRouteOwner owner);
std::string_view toString(LinuxIpv6Capture capture);

// True while the tunnel's DNS is in effect, false when system DNS may leave outside the
// tunnel, none when not checked. Listeners hear every change.
class DnsLeakRisk {
 public:
  std::optional<bool> value() const { return value_; }
  void set(std::optional<bool> next);
  async::Stream<std::optional<bool>> changes() const { return changes_.stream(); }

 private:
  std::optional<bool> value_;
  async::StreamController<std::optional<bool>> changes_ = async::StreamController<std::optional<bool>>::broadcast();
};

struct LinuxNetworkState {
  std::optional<ResolvConfMode> resolvConfMode;
  std::optional<bool> resolvConfAllPublic;
  std::optional<LinuxDnsFailure> lastDnsFailure;
  std::optional<std::string> ipv4BypassDevice;
  bool ipv4VerdictKnown = false;
  std::optional<LinuxIpv6Capture> ipv6Capture;
  std::optional<std::string> ipv6Device;
  // Lasting host conditions are warned about once per run.
  bool polkitWarningGiven = false;
  bool missingResolvectlWarningGiven = false;
  bool resolvectlLacksNoAskPassword = false;
};

// The process-wide values.
LinuxNetworkState& linuxNetworkState();
DnsLeakRisk& dnsLeakRisk();

// Tests only: back to a fresh run (the leak-risk value goes back to none with its listeners kept).
void resetLinuxNetworkStateForTests();

}  // namespace qv
