#pragma once
// The texts of the routing rules screen and its everything-else section, in the two interface
// languages.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct RoutingRulesTexts {
  std::string_view title, back;
  std::string_view categories, categoriesHint;
  std::string_view newCategory;
  std::string_view changesNothing, via;
  std::string_view createCategory;
  std::string_view noRulesTitle, noRulesText;
  std::string_view fromASet;
};

struct EverythingElseTexts {
  std::string_view title, subtitle;
  std::string_view throughVpn, throughVpnSubtitle, direct, directSubtitle;
  std::string_view explainDirect, explainVpn;
  std::string_view directUnavailable;
};

extern const Bilingual<RoutingRulesTexts> routingRulesTexts;
extern const Bilingual<EverythingElseTexts> everythingElseTexts;

}  // namespace qv
