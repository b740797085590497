#pragma once
// The kill switch's user texts: the note under the settings row where no helper enforces the
// block, and the confirmation on a platform whose own VPN service enforces it.

#include <string_view>

namespace qv {

class AppL;

struct KillSwitchTexts {
  std::string_view unavailableNote;
  std::string_view confirmTitle;
  std::string_view confirmMessage;
  std::string_view confirmOpen;
};

// Russian for the Russian table, English otherwise.
const KillSwitchTexts& killSwitchTextsFor(const AppL& texts);
const KillSwitchTexts& killSwitchTextsEn();
const KillSwitchTexts& killSwitchTextsRu();

}  // namespace qv
