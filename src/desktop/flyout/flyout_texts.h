#pragma once
// The status flyout's texts in English and Russian, chosen by the state's locale.

#include <memory>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

class AppL;

struct FlyoutTexts {
  std::string_view internetBlocked, unblock, noSubscription, showApp, quit, noLocations, location;
  std::string_view via, temporary, measuring, plaintext, rejected;
  std::string_view transportPrefix, transportSuffix;
  std::string_view connect, disconnect;
  std::string_view ms;  // after a ping figure
};

extern const Bilingual<FlyoutTexts> flyoutTexts;

// The text table of the state's locale; English for a locale the client has no table for.
std::shared_ptr<const AppL> flyoutAppL(std::string_view locale);

}  // namespace qv
