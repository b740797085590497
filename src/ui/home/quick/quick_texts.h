#pragma once
// The texts of the home's traffic card and quick settings. They live here until the
// application's text tables carry them.

#include <string_view>

namespace qv {

class AppL;

struct QuickTexts {
  std::string_view perSecondSuffix;  // after a byte size: a rate
  std::string_view download, upload, session;
  std::string_view readingsUnavailable;
  std::string_view tun, systemProxy;
  std::string_view byRules, allViaVpn;
  std::string_view routingRules;
};

// Russian for the Russian table, English otherwise.
const QuickTexts& quickTextsFor(const AppL& texts);
const QuickTexts& quickTextsEn();
const QuickTexts& quickTextsRu();

}  // namespace qv
