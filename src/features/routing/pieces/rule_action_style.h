#pragma once
// How every routing screen shows a rule action: its icon, colour, label and one-line
// description, and the tint made from its colour.

#include <string>

#include "features/routing/profile/rule_action.h"
#include "ui/kit/app_palette.h"

namespace qv {

class AppL;

struct RuleActionStyle {
  std::string icon;  // an icon name of the icon font
  Argb colour;
  std::string label;
  std::string description;
};

// "shield", "alt_route" or "block".
const char* ruleActionIconName(RuleAction action);
// Direct's own blue: #2F6FD0 on the light palette, #6AA8FF on the dark one.
Argb directActionColor(const AppPalette& palette);
RuleActionStyle ruleActionStyle(RuleAction action, const AppPalette& palette, const AppL& texts);
// The action's colour at `opacity` over the palette's surface, opaque.
Argb actionTint(const RuleActionStyle& style, const AppPalette& palette, double opacity = 0.14);

}  // namespace qv
