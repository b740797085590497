/*
 * Holds the process-wide record of DNS and routing findings and turns its enums into text. The
 * plain findings sit in one mutable struct that notifies nobody, while the leak risk has its own
 * object that publishes changes to listeners. Both are created on first use and reached through
 * accessor functions.
 */
#include "core/runner/tunnel/linux_network_state.h"

namespace qv {

std::string_view toString(ResolvConfMode mode) {
  switch (mode) {
    case ResolvConfMode::stub: return "stub";
    case ResolvConfMode::foreign: return "foreign";
    case ResolvConfMode::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

std::string_view toString(LinuxDnsFailure failure) {
  switch (failure) {
    case LinuxDnsFailure::unavailable: return "unavailable";
    case LinuxDnsFailure::timedOut: return "timedOut";
    case LinuxDnsFailure::refused: return "refused";
    case LinuxDnsFailure::other: return "other";
  }
  return "other";
}

std::string_view toString(DefaultRouteOwner owner) {
  switch (owner) {
    case DefaultRouteOwner::tunnel: return "tunnel";
    case DefaultRouteOwner::elsewhere: return "elsewhere";
    case DefaultRouteOwner::unknown: return "unknown";
  }
  return "unknown";
}

std::string_view toString(LinuxIpv6Capture capture) {
  switch (capture) {
    case LinuxIpv6Capture::captured: return "captured";
    case LinuxIpv6Capture::noRoute: return "noRoute";
    case LinuxIpv6Capture::bypassed: return "bypassed";
    case LinuxIpv6Capture::notInTunnel: return "notInTunnel";
  }
  return "noRoute";
}

void DnsLeakRisk::set(std::optional<bool> next) {
  // None and false compare as different, so going from unchecked to false is announced, while
  // repeating a value is not.
  if (next == value_) return;
  // Stored before publishing, so a listener that reads value() sees the new state.
  value_ = next;
  changes_.add(next);
}

LinuxNetworkState& linuxNetworkState() {
  static LinuxNetworkState state;
  return state;
}

DnsLeakRisk& dnsLeakRisk() {
  static DnsLeakRisk risk;
  return risk;
}

void resetLinuxNetworkStateForTests() {
  // Assigns into the existing object, so references already handed out stay valid.
  linuxNetworkState() = LinuxNetworkState{};
  dnsLeakRisk().set(std::nullopt);
}

}  // namespace qv
