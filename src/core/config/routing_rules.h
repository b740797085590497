#pragma once
// The "routing" section: the ordered rules that send each flow to a location, "direct" or
// "block", the TUN routes, and the balancer with its observatory for in-core failover.

#include "core/config/outbound_set.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace qv {

struct RoutingRulesResult {
  bool anyAddressRule = false;
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
};
// Exit lookups are recorded in the set's registry.
RoutingRulesResult buildRoutingRules(const CoreAssemblyInput& input, OutboundSet& outbounds, const DnsPlan& dnsPlan);

struct TunRoutes {
  std::vector<std::string> excludedServerAddresses;
  std::vector<std::string> routes;
};
TunRoutes tunRoutes(const CoreAssemblyInput& input, const OutboundSet& outbounds);

struct BalancerPair {
  nlohmann::ordered_json balancer;
  nlohmann::ordered_json observatory;
};
BalancerPair buildBalancer(const std::string& backupName, const std::string& backupTag, const std::string& mainTag,
                           const ObservatoryPing& ping);

// The names with their case variants and the forms the kernel lists for a replaced program.
std::vector<std::string> expandProcessNames(const std::vector<std::string>& names);

// Tunnelled QUIC through this outbound would ride inside the tunnel's own UDP.
bool needsQuicBlock(const OutboundSet& outbounds, const CoreTweaks& tweaks, const std::optional<std::string>& tag);

// The first TUN address without ":" as its network ("192.0.2.1/30" gives "192.0.2.0/30").
std::optional<std::string> tunIpv4Subnet(const std::vector<std::string>& tunAddresses);

}  // namespace qv
