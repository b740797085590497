#pragma once
// Subscription bodies that are the proxy core's own JSON configuration (one object or an array
// of them): vless and hysteria2 outbounds become location rows, and the configuration's routing
// rules become the panel rules every row of that configuration carries.
//
// Pure functions except logPanelRouting, which writes the log.

#include "locations/model/location_entry.h"
#include "locations/subscription_body.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Values of all rules kept from one configuration.
inline constexpr std::size_t kMaxPanelRuleValues = 5000;

// The configuration objects of a body: none unless its trimmed text starts with "[" or "{" and
// is JSON.
std::vector<OrderedJson> jsonConfigsOf(std::string_view body);

SubscriptionParseResult parseXrayJsonConfigs(const std::vector<OrderedJson>& configs);

// Names of fields whose values had the wrong type, sorted.
using MistypedFields = std::set<std::string>;

std::optional<LocationEntry> parseXrayJsonOutbound(const OrderedJson& outbound, const std::optional<std::string>& remarks,
                                                   MistypedFields& mistyped, const IssueSink& issues);
std::optional<LocationEntry> parseHysteriaOutbound(const OrderedJson& outbound,
                                                   const std::optional<std::string>& remarks,
                                                   MistypedFields& mistyped);

struct PanelRoutingResult {
  std::vector<std::string> issues;
  std::vector<PanelRule> rules;
  bool operator==(const PanelRoutingResult&) const = default;
};
PanelRoutingResult parsePanelRoutingRules(const OrderedJson& config);

// Tag of each outbound to the action a rule sending traffic there stands for.
std::map<std::string, RuleAction> outboundActionsByTag(const OrderedJson& config);

// The remarks when not empty; else the tag unless empty or (lower-cased) excluded; else the
// fallback.
std::string pickOutboundName(const std::optional<std::string>& remarks, std::string_view tag,
                             std::string_view fallback, std::initializer_list<std::string_view> excludedTags);

// A bandwidth ("100 mbps", "1.5g", a bare integer of bytes per second) in whole Mbit/s, at
// least 1 for any positive value; 0 when it cannot be read.
std::int64_t parseBandwidthMbps(const OrderedJson& value);

// One info line under "vpn-routing" per group of entries sharing a rule list.
void logPanelRouting(std::int64_t subscriptionId, const std::vector<LocationEntry>& entries);

}  // namespace qv
