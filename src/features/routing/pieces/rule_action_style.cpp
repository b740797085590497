/*
 * Maps a rule action to its icon, colour and texts, and mixes that colour into a tile tint.
 * ruleActionStyle combines the icon name, the palette's colour and the picked language into one
 * value that owns its strings.
 */
#include "features/routing/pieces/rule_action_style.h"

#include "features/routing/pieces/routing_texts.h"

namespace qv {

const char* ruleActionIconName(RuleAction action) {
  switch (action) {
    case RuleAction::vpn: return "shield";
    case RuleAction::direct: return "alt_route";
    case RuleAction::block: return "block";
  }
  // Reached only by a value outside the enumerators, which is then treated as vpn, as in
  // ruleActionStyle.
  return "shield";
}

Argb directActionColor(const AppPalette& palette) { return palette.isDark() ? Argb{0xFF6AA8FF} : Argb{0xFF2F6FD0}; }

RuleActionStyle ruleActionStyle(RuleAction action, const AppPalette& palette, const AppL& texts) {
  const auto& t = routingTexts.pick(texts);
  switch (action) {
    case RuleAction::vpn: return {ruleActionIconName(action), palette.success, std::string(t.actionVpn), std::string(t.actionVpnDescription)};
    case RuleAction::direct:
      return {ruleActionIconName(action), directActionColor(palette), std::string(t.actionDirect), std::string(t.actionDirectDescription)};
    case RuleAction::block: return {ruleActionIconName(action), palette.danger, std::string(t.actionBlock), std::string(t.actionBlockDescription)};
  }
  return {ruleActionIconName(action), palette.success, std::string(t.actionVpn), std::string(t.actionVpnDescription)};
}

Argb actionTint(const RuleActionStyle& style, const AppPalette& palette, double opacity) {
  // Opacity is a mixing share, not transparency: 0 gives the surface, 1 the full colour, and at
  // 0.14 a channel going from 0 to 255 lands near 36.
  return lerpArgb(palette.surface, style.colour.withAlpha(0xFF), opacity).withAlpha(0xFF);
}

}  // namespace qv
