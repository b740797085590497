#pragma once
// The texts the routing pieces show, in the two interface languages.

#include <string_view>

namespace qv {

class AppL;

struct RoutingTexts {
  std::string_view actionVpn, actionVpnDescription, actionDirect, actionDirectDescription, actionBlock,
      actionBlockDescription;
  std::string_view globalModeBanner;
  std::string_view emptyCategory;
};

// The table of the text table's language.
const RoutingTexts& routingTextsOf(const AppL& texts);

}  // namespace qv
