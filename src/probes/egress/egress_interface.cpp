/*
 * Finds the interface that traffic outside the tunnel leaves by, and asks whether targets can be
 * reached through it. The memo joins two sources: the default route gives a device name, the
 * interface list gives its index, and the pair is kept with the time it was taken. The link probe
 * gets its pin through a callable, dials the targets bound to that pin and folds the outcomes into
 * true, false or none. The memo's pick and time are set and cleared together.
 */
#include "probes/egress/egress_interface.h"

#include <net/if.h>

#include <algorithm>
#include <cctype>

#include "core/runner/host/tun_privileges.h"
#include "core/runner/tunnel/physical_network.h"
#include "platform/async/when_all.h"
#include "probes/tally/probe_error_tally.h"

namespace qv {

namespace {

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::vector<Ipv4Interface> listIpv4Interfaces() {
  std::vector<Ipv4Interface> out;
  for (const auto& each : listNetworkInterfaces()) {
    // One IPv4 address among several is enough; an interface whose addresses all fail to parse as
    // IPv4 is skipped.
    const bool hasIpv4 = std::any_of(each.addresses.begin(), each.addresses.end(),
                                     [](const std::string& address) { return parseIpv4(address).has_value(); });
    if (!hasIpv4) continue;
    // An interface that vanished since the listing has no index any more; it is left out.
    const unsigned index = ::if_nametoindex(each.name.c_str());
    if (index != 0) out.push_back({each.name, static_cast<int>(index)});
  }
  return out;
}

EgressSources systemEgressSources() {
  EgressSources sources;
  sources.defaultRouteDevice = [](std::set<std::string> excluded) { return physicalDefaultInterface(std::move(excluded)); };
  sources.interfaces = listIpv4Interfaces;
  return sources;
}

const std::set<std::string>& excludedEgressInterfaces() {
  static const std::set<std::string> names = {lowerCased("quorvane-tun"), lowerCased("singbox-tun")};
  return names;
}

EgressInterfaceMemo::EgressInterfaceMemo(EgressSources sources) : sources_(std::move(sources)) {}

void EgressInterfaceMemo::resetMemo() {
  picked_.reset();
  takenAt_.reset();
}

async::Future<std::optional<EgressPin>> EgressInterfaceMemo::egressPin(std::optional<async::MonoTime> now) {
  // The age is measured from the start of the call, so time spent reading the routes counts
  // towards it.
  const async::MonoTime at = now.value_or(async::currentClock().monotonicNow());
  // The bound is strict: a pick aged 59.9 s is reused, one aged exactly 60 s is not.
  if (picked_ && takenAt_ && at - *takenAt_ < kReuse) co_return picked_;
  try {
    auto asking = sources_.defaultRouteDevice(excludedEgressInterfaces());
    const std::optional<std::string> device = co_await asking;
    if (!device || device->empty()) co_return std::nullopt;
    std::vector<Ipv4Interface> interfaces;
    // A listing failure ends here as none and is not tallied, while an error from the route source
    // reaches the outer handler and is.
    try {
      interfaces = sources_.interfaces();
    } catch (...) {
      co_return std::nullopt;
    }
    // Names are compared exactly, so a route device "ETH0" does not match a listed "eth0".
    const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const Ipv4Interface& each) { return each.name == *device; });
    if (found == interfaces.end()) co_return std::nullopt;
    // Stored only after every check has passed. The earlier returns leave the old pick with its
    // old time, so once expired it is not served again and the next call reads the sources anew.
    picked_ = EgressPin{found->index, *device};
    takenAt_ = at;
    co_return picked_;
  } catch (...) {
    recordProbeError("egress pin", std::current_exception());
    co_return std::nullopt;
  }
}

const std::vector<PhysicalLinkTarget>& physicalLinkTargets() {
  static const std::vector<PhysicalLinkTarget> targets = {{"1.1.1.1", 443}, {"8.8.8.8", 443}};
  return targets;
}

async::Future<std::optional<bool>> probePhysicalLink(EgressPinOperation pin, std::vector<PhysicalLinkTarget> targets,
                                                     PinnedDialOperation dial) {
  try {
    auto picking = pin();
    const std::optional<EgressPin> pinned = co_await picking;
    if (!pinned) co_return std::nullopt;
    std::vector<async::Future<PinnedDialResult>> dials;
    // Every dial is requested before any is awaited, so one silent target does not hold back the
    // request to the next.
    for (const auto& target : targets) {
      dials.push_back(dial({.host = target.host,
                            .port = target.port,
                            .interfaceName = pinned->name,
                            .interfaceIndex = pinned->index,
                            .timeout = std::chrono::seconds(3)}));
    }
    auto all = async::whenAll(std::move(dials));
    const std::vector<PinnedDialResult> results = co_await all;
    const auto any = [&](auto test) { return std::any_of(results.begin(), results.end(), test); };
    // Success is tested first because one connection settles the matter: ok with timedOut is true,
    // whichever target it came from.
    if (any([](const PinnedDialResult& r) { return r.outcome == PinnedDialOutcome::ok; })) co_return true;
    // Failed and unsupported say nothing about the network. Refused with failed gives false,
    // failed with unsupported falls through to none, and so does an empty target list.
    if (any([](const PinnedDialResult& r) {
          return r.outcome != PinnedDialOutcome::failed && r.outcome != PinnedDialOutcome::unsupported;
        })) {
      co_return false;
    }
    co_return std::nullopt;
  } catch (...) {
    co_return std::nullopt;
  }
}

const state::Provider<std::shared_ptr<EgressInterfaceMemo>> egressInterfaceMemoProvider =
    state::provider([](state::Ref&) { return std::make_shared<EgressInterfaceMemo>(); });

}  // namespace qv
