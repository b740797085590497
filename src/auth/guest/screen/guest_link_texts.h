#pragma once
// The texts of the guest-link screen, its add-link sheet, the signed-in prompt and the
// leave-guest confirmation.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct GuestLinkTexts {
  std::string_view title;
  std::string_view subtitle;
  std::string_view fieldLabel;
  std::string_view paste;
  std::string_view continueLabel;
  std::string_view info;
  std::string_view haveAccount;
  std::string_view added;
  std::string_view sheetTitle;
  std::string_view sheetHint;
  std::string_view add;
  std::string_view cancel;
  std::string_view promptTitle;
  std::string_view promptMessage;
  std::string_view promptConfirm;
  std::string_view ok;
  std::string_view leaveTitle;
  std::string_view leaveMessage;
  std::string_view leaveConfirm;
  std::string_view back;
};

extern const Bilingual<GuestLinkTexts> guestLinkTexts;

}  // namespace qv
