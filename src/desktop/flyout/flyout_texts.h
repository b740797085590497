#pragma once
// The status flyout's texts in English and Russian, chosen by the state's locale.

#include <string>
#include <string_view>

namespace qv {

struct FlyoutTexts {
  std::string_view internetBlocked, unblock, noSubscription, showApp, quit, noLocations, location;
  std::string_view via, temporary, measuring, plaintext, rejected;
  std::string_view transportPrefix, transportSuffix;
  std::string_view connect, disconnect;
};

const FlyoutTexts& flyoutTextsEn();
const FlyoutTexts& flyoutTextsRu();
// Russian for "ru" (or "ru-…"), English otherwise.
const FlyoutTexts& flyoutTextsFor(std::string_view locale);
bool flyoutLocaleIsRussian(std::string_view locale);

}  // namespace qv
