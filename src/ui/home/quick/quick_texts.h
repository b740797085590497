#pragma once
// The texts of the home's traffic card and quick settings. They live here until the
// application's text tables carry them.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct QuickTexts {
  std::string_view perSecondSuffix;  // after a byte size: a rate
  std::string_view download, upload, session;
  std::string_view readingsUnavailable;
  std::string_view tun, systemProxy;
  std::string_view byRules, allViaVpn;
  std::string_view routingRules;
};

extern const Bilingual<QuickTexts> quickTexts;

}  // namespace qv
