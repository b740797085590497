#pragma once
// The texts the routing pieces show, in the two interface languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct RoutingTexts {
  std::string_view actionVpn, actionVpnDescription, actionDirect, actionDirectDescription, actionBlock,
      actionBlockDescription;
  std::string_view globalModeBanner;
  std::string_view emptyCategory;
};

extern const Bilingual<RoutingTexts> routingTexts;

}  // namespace qv
