/*
 * Gives the launch plan a hash over its fields, a printable form that leaves out the configuration
 * text, and a copy with two fields swapped.
 */
#include "core/config/plan/core_launch_plan.h"

namespace qv {

std::string_view coreKindText(CoreKind kind) { return kind == CoreKind::xrayTun ? "xray-tun" : "xray"; }

std::size_t CoreLaunchPlan::hash() const {
  // The fields are listed by hand, whereas the defaulted equality picks up new ones by itself. A
  // field left out here keeps equal plans on equal hashes but makes plans that differ only in that
  // field collide.
  return hashFields<CoreLaunchPlan>(static_cast<int>(coreKind), configPath, configJson, apiAddress, selectedLocation,
                                    locations, inboundPorts, tun, bypassLocalNetwork, proxyListeners, tunAddresses,
                                    dnsServer, outboundLocations, failover, highPriority, geoDatabases, subscriptionId);
}

std::string CoreLaunchPlan::toString() const {
  std::vector<std::string> names;
  // Locations are reduced to their names, so the entries' other fields stay out of the text.
  for (const auto& l : locations) names.push_back(l.name);
  return DataString("CoreLaunchPlan")
      .field("coreKind", coreKindText(coreKind))
      .field("configPath", configPath)
      .field("configJson", fmt::format("<{} chars>", configJson.size()))
      .field("apiAddress", apiAddress)
      .field("selectedLocation", selectedLocation)
      .field("locations", names)
      .field("inboundPorts", inboundPorts)
      .field("tun", tun)
      .field("bypassLocalNetwork", bypassLocalNetwork)
      .field("proxyListeners", proxyListeners)
      .field("tunAddresses", tunAddresses)
      .field("dnsServer", dnsServer)
      .field("outboundLocations", outboundLocations)
      .field("failover", failover)
      .field("highPriority", highPriority)
      .field("geoDatabases", geoDatabases)
      .field("subscriptionId", subscriptionId)
      .str();
}

CoreLaunchPlan copyLaunchPlan(const CoreLaunchPlan& plan, std::optional<GeoDatabasesRef> geoDatabases, bool highPriority) {
  CoreLaunchPlan copy = plan;
  copy.geoDatabases = std::move(geoDatabases);
  copy.highPriority = highPriority;
  return copy;
}

}  // namespace qv
