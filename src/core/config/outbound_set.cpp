/*
 * Builds the outbounds of a document from the usable locations: it filters and tags them, writes
 * their JSON, then settles the main location, the exit registry and an optional backup. Later
 * steps read what earlier ones stored, so the order in the main function matters. The registry is
 * afterwards consulted for each named exit and records which exits got their own outbound and
 * which fell back to the main one. A selected location that cannot be used ends the build with an
 * exception that states the reason.
 */
#include "core/config/outbound_set.h"

#include "core/config/core_config_errors.h"
#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "features/routing/profile/routing_queries.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv {

using OJson = nlohmann::ordered_json;

// Returns nothing only when there is no main tag. A name that is excluded, has no outbound or is
// asked for without a main location is noted once and sent through main.
std::optional<std::string> exitTagFor(ExitRegistry& registry, const std::optional<std::string>& name) {
  if (!name) return registry.mainTag;
  if (registry.mainEntry && registry.mainEntry->name == *name) return registry.mainTag;
  const TaggedLocation* pair = nullptr;
  for (const auto& p : registry.pairs) {
    if (p.first->name == *name) {
      pair = &p;
      break;
    }
  }
  if (registry.excludedExitNames.count(*name) != 0 || pair == nullptr || !registry.mainTag) {
    auto& through = registry.routedThroughMain;
    if (std::find(through.begin(), through.end(), *name) == through.end()) through.push_back(*name);
    return registry.mainTag;
  }
  // Keyed by tag, so asking for the same exit again rewrites the same record.
  registry.outboundLocations[pair->second] = *name;
  return pair->second;
}

const LocationEntry* OutboundSet::entryOfTag(const std::string& tag) const {
  for (const auto& [entry, t] : pairs) {
    if (t == tag) return entry;
  }
  return nullptr;
}

// Location 7 of 12 becomes srv-007, and location 7 of 1200 becomes srv-0007. Tags within one
// document share a width.
std::string locationTag(std::size_t index, std::size_t count) {
  const std::size_t width = std::max<std::size_t>(3, fmt::format("{}", count).size());
  return fmt::format("srv-{:0>{}}", index, width);
}

namespace {

// Called once no usable entry carries the selected name, to find out why. The tests run from the
// most basic fault to the most general, and the first hit supplies the reason, so reordering them
// changes what the user reads.
[[noreturn]] void throwPickError(const std::vector<LocationEntry>& locations, const std::string& name, AppLanguage lang) {
  auto it = std::find_if(locations.begin(), locations.end(), [&](const auto& e) { return e.name == name; });
  if (it == locations.end()) throw LocationPickError(locationGoneText(lang, name), UnusablePick::gone);
  const LocationEntry& e = *it;
  if (isPanelPlaceholder(e)) throw LocationPickError(panelNoticePickText(lang, name), UnusablePick::panelNotice);
  std::string reason;
  if (!hasDialableEndpoint(e)) {
    reason = missingEndpointReason(lang);
  } else if (isPlainVlessToPublicAddress(e)) {
    reason = plainVlessToPublicReason(lang);
  } else if (auto p = vlessParameterProblem(e)) {
    reason = faultyParameterReason(lang, *p);
  } else if (e.protocol == "vless") {
    reason = unsupportedConnectionReason(lang, connectionLabel(e));
  } else {
    reason = unsupportedProtocolReason(lang, e.protocol);
  }
  throw UnsupportedServerError(unsupportedServerText(lang, name, reason));
}

// A backup in another QUIC class would flip the QUIC guard of rules aimed at the main tag.
bool sameQuicClass(const LocationEntry& main, const LocationEntry& backup, const CoreTweaks& tweaks) {
  // With tunnelled QUIC blocked, the difference between the classes is disregarded.
  if (tweaks.blockTunnelledQuic) return true;
  return udpOverXudp(main, tweaks) == udpOverXudp(backup, tweaks);
}

// A location that a domain rule or an app already uses as its exit is not taken as backup, nor is
// the main outbound itself. The first other outbound with the name decides: if its QUIC class
// differs, the search ends without a backup.
std::optional<std::string> pickBackupTag(const OutboundSet& set, const CoreAssemblyInput& input) {
  if (!input.backupName || !set.mainTag) return std::nullopt;
  const std::string& name = *input.backupName;
  for (const auto& rule : domainRulesOf(input.routingProfile)) {
    if (rule.exit == name) return std::nullopt;
  }
  for (const auto& [app, exit] : appExitsOf(input.routingProfile)) {
    if (exit == name) return std::nullopt;
  }
  const LocationEntry* main = set.entryOfTag(*set.mainTag);
  for (const auto& [entry, tag] : set.pairs) {
    if (entry->name != name || tag == *set.mainTag) continue;
    if (main != nullptr && sameQuicClass(*main, *entry, input.tweaks)) return tag;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

OutboundSet buildOutbounds(const std::vector<LocationEntry>& locations, const CoreAssemblyInput& input) {
  OutboundSet set;
  std::vector<const LocationEntry*> dialable;
  for (const auto& e : locations) {
    // Pointers into the caller's vector are kept, so that vector must stay alive and unchanged
    // while the set is in use.
    if (!isPanelPlaceholder(e) && isConnectableLocation(e)) dialable.push_back(&e);
  }
  for (std::size_t i = 0; i < dialable.size(); ++i) {
    // Numbers count usable locations only, starting at 1, so skipped entries leave no gaps.
    set.pairs.emplace_back(dialable[i], locationTag(i + 1, dialable.size()));
  }
  for (const auto& [entry, tag] : set.pairs) {
    // Anything that is not hysteria2 is built as vless, which relies on the filter above having
    // removed other protocols.
    set.outbounds.push_back(entry->protocol == "hysteria2" ? buildHysteria2Outbound(tag, *entry)
                                                           : buildVlessOutbound(tag, *entry, input.tweaks));
  }
  if (input.tweaks.fragmentEnabled) set.outbounds.push_back(buildFragmentOutbound(input.tweaks));

  const auto& selected = input.routingProfile.selectedServer;
  if (selected) {
    for (const auto& [entry, tag] : set.pairs) {
      if (entry->name == *selected) {
        set.mainTag = tag;
        break;
      }
    }
    // Does not return, so past this point a selection always has a main tag. Without a selection,
    // an empty list still builds, with no main tag.
    if (!set.mainTag) throwPickError(locations, *selected, input.textLanguage);
  } else if (!set.pairs.empty()) {
    set.mainTag = set.pairs.front().second;
  }

  set.outbounds.push_back(OJson{{"tag", "direct"}, {"protocol", "freedom"}, {"settings", OJson{{"domainStrategy", "UseIP"}}}});
  set.outbounds.push_back(OJson{{"tag", "block"}, {"protocol", "blackhole"}});

  set.exits.pairs = set.pairs;
  set.exits.mainTag = set.mainTag;
  if (set.mainTag) {
    set.exits.mainEntry = set.entryOfTag(*set.mainTag);
  }
  set.exits.excludedExitNames = input.excludedExitNames;
  // Reads the pairs and the main tag from the set, so it has to run after both are settled.
  set.backupTag = pickBackupTag(set, input);
  return set;
}

// Gives nothing when no tunnel is attached. Without a main location the rule for local domains and
// the dialer are left out, and the last rule drops queries instead of sending them on.
std::optional<OJson> buildDnsOutbound(const CoreAssemblyInput& input, const DnsPlan& dnsPlan,
                                      const std::optional<std::string>& mainTag) {
  if (input.tunAttach == TunAttach::none) return std::nullopt;
  OJson rules = OJson::array();
  if (mainTag) {
    OJson local = OJson::object();
    // The ranges leave out 1 and 28, the A and AAAA query types, so address lookups match none of
    // the rules here.
    local["qType"] = "0,2-27,29-65535";
    local["domain"] = dnsPlan.localDomains;
    local["action"] = "return";
    local["rCode"] = 5;
    rules.push_back(std::move(local));
  }
  // Types 64 and 65 also lie within 29-65535, so this rule is placed ahead of the broad one.
  rules.push_back(OJson{{"qType", "64,65"}, {"action", "return"}, {"rCode", 0}});
  rules.push_back(OJson{{"qType", "0,2-27,29-65535"}, {"action", mainTag ? "direct" : "drop"}});
  OJson out = OJson::object();
  out["tag"] = "dns-out";
  out["protocol"] = "dns";
  out["settings"] = OJson{{"rules", std::move(rules)}};
  // Sends the DNS outbound's own connections through the main location.
  if (mainTag) out["streamSettings"] = OJson{{"sockopt", OJson{{"dialerProxy", *mainTag}}}};
  return out;
}

}  // namespace qv
