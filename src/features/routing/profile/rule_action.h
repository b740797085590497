#pragma once
// What happens to the traffic a routing rule matches. The member order is the order in which
// the three actions are listed and offered everywhere: vpn, direct, block.

#include <optional>
#include <string_view>

namespace qv {

enum class RuleAction {
  vpn,     // through the tunnel
  direct,  // around the tunnel
  block,   // dropped
};

// The member name, as JSON writes it: "vpn", "direct", "block".
constexpr std::string_view toString(RuleAction action) {
  switch (action) {
    case RuleAction::vpn: return "vpn";
    case RuleAction::direct: return "direct";
    case RuleAction::block: return "block";
  }
  return "vpn";
}

// The action whose member name the text is exactly; nothing for any other text.
constexpr std::optional<RuleAction> parseRuleAction(std::string_view name) {
  if (name == "vpn") return RuleAction::vpn;
  if (name == "direct") return RuleAction::direct;
  if (name == "block") return RuleAction::block;
  return std::nullopt;
}

}  // namespace qv
