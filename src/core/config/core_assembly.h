#pragma once
// The core's JSON document for one session: inbounds, DNS, policy, outbounds, routing rules,
// balancer and observatory, assembled from the gathered inputs of one build. Key order and
// number types are part of the format: objects keep insertion order, numbers stay integers.

#include "core/config/build_inputs.h"
#include "core/config/pick_error_texts.h"
#include "core/config/values/core_tweaks.h"
#include "features/routing/profile/routing_profile.h"
#include "locations/model/location_entry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

enum class TunAttach { none, desktop, android };

struct RouteExclusionFlags {
  bool ipv4 = false;  // cut IPv4 server addresses out of the TUN routes
  bool ipv6 = false;
  bool operator==(const RouteExclusionFlags&) const = default;
};

// The observatory's probe of the main location.
struct ObservatoryPing {
  std::string destination = "https://www.gstatic.com/generate_204";  // answers 204
  std::string interval = "30s";
  std::int64_t sampling = 3;
  std::string timeout = "5s";
  bool operator==(const ObservatoryPing&) const = default;
};

struct CoreAssemblyInput {
  std::int64_t apiPort = 0;
  std::vector<std::string> apiHosts;  // hosts that must bypass the tunnel (the service API)
  std::optional<std::string> backupName;
  std::string errorLogPath;
  bool isTv = false;
  RoutingProfile routingProfile;  // with its selected location
  std::vector<ProxyListener> proxyListeners;
  std::vector<LocationEntry> locations;
  TunAttach tunAttach = TunAttach::none;
  CoreTweaks tweaks;
  std::set<std::string> excludedExitNames;
  std::vector<std::string> tunAddresses = defaultTunAddresses;
  RouteExclusionFlags routeExclusion;
  bool splitDefaultRoute = false;
  bool ipv6 = true;
  ObservatoryPing observatoryPing;
  // Voice chat of games breaks when its UDP is sniffed; its domain is left alone.
  std::string sniffingExcludedDomain = "discord.media";
  // Language of the texts of the location errors.
  AppLanguage textLanguage = AppLanguage::ru;
};

struct DnsPlan {
  std::vector<std::string> localDomains;
  std::string bootstrap;
};
DnsPlan makeDnsPlan(const CoreAssemblyInput& input);

struct FailoverLegs {
  std::string backupName;
  std::string backupTag;
  std::string mainTag;
  bool operator==(const FailoverLegs&) const = default;
};

struct CoreAssembly {
  nlohmann::ordered_json document;
  std::vector<std::string> excludedServerAddresses;
  std::optional<FailoverLegs> failover;
  std::map<std::string, std::string> outboundLocations;  // category exit tag -> location name
  std::vector<std::string> routedThroughMain;           // exit names that fell back to the main location
};

// Throws LocationPickError / UnsupportedServerError when the chosen location cannot be used.
CoreAssembly assembleCoreConfig(const CoreAssemblyInput& input);

}  // namespace qv
