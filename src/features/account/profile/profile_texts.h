#pragma once
// The texts of the profile screen, its account menu and the avatar button of the top bars.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ProfileTexts {
  std::string_view title, errorPrefix, notAuthorized;
  std::string_view general, notifications, news, gifts, changeEmail, changePassword;
  std::string_view signOut, deleteAccount, leaveGuestMode;
  std::string_view balance, topUp, bonuses, withdrawals, inviteFriend, changePhoto;
  std::string_view guestMode, guestSubtitle, guestText, createAccount, haveAccount;
  std::string_view linkCopied;
};

extern const Bilingual<ProfileTexts> profileTexts;

}  // namespace qv
