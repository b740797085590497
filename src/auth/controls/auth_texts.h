#pragma once
// The texts of the shared sign-in controls in the two interface languages. The controls take
// the table of their localization scope (authTextsOf); outside every scope, English.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct AuthTexts {
  // Brand header.
  std::string_view productName, tagline;
  // Password fields.
  std::string_view passwordLabel, passwordHint, currentPasswordLabel, showPassword, hidePassword;
  std::string_view strengthWeak, strengthFair, strengthStrong;
  // Password policy.
  std::string_view policyTooShort, policyTooLong, policyNoLowercase, policyNoDigit;
  // Username and referral code.
  std::string_view usernameLabel, usernameHint, referralLink, referralLabel;
  // Validators.
  std::string_view emailEmpty, emailInvalid;
  std::string_view usernameTooShort, usernameTooLong, usernameFirstLetter, usernameCharacters;
  // Links.
  std::string_view technicalLog, openMail, noMailApp;
  // Hints, dialogs, countdowns.
  std::string_view noCode, noCodeExplanation, documentQrInstruction, close, linkValidFor;
  // The code input's paste action.
  std::string_view paste;
};

extern const Bilingual<AuthTexts> authTexts;

// The table of the widget's localization scope; English outside every scope.
const AuthTexts& authTextsOf(const Gtk::Widget& widget);

}  // namespace qv
