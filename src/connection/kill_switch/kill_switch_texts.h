#pragma once
// The kill switch's user texts: the note under the settings row where no helper enforces the
// block, and the confirmation on a platform whose own VPN service enforces it.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct KillSwitchTexts {
  std::string_view unavailableNote;
  std::string_view confirmTitle;
  std::string_view confirmMessage;
  std::string_view confirmOpen;
};

extern const Bilingual<KillSwitchTexts> killSwitchTexts;

}  // namespace qv
