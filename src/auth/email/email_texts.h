#pragma once
// The texts of the e-mail road's screens in the two interface languages.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct EmailTexts {
  // Sign-in.
  std::string_view emailLabel, passwordLabel, showPassword, hidePassword, enterPassword, passwordTooShort;
  std::string_view forgotPassword, signIn, continueWithoutAccount, createAccountLink, back;
  std::string_view noticePasswordChanged, noticeAccountDeleted;
  // Registration.
  std::string_view createAccountTitle, createAccountButton, haveAccount, termsError;
  std::string_view termsPrefix, termsOfService, termsMiddle, privacyPolicy;
  // Code step.
  std::string_view confirmTitle, sentCodeTo, enterCode, codeHint, confirm, resendCode, resendInPrefix, resendInSuffix;
  std::string_view codeResent, backToSignIn;
  std::string_view codeExpired, codeNotFound, codeAttemptsExhausted, codeRateLimited, codeSuperseded;
  // Password change.
  std::string_view changePasswordTitle, changePasswordIntro, currentPassword, newPassword, repeatNewPassword;
  std::string_view samePassword, passwordsDontMatch, currentPasswordIncorrect, changePasswordButton;
  // Recovery.
  std::string_view resetTitle, resetSubtitle, sendLink, inboxTitle, inboxSubtitle, inboxHint, sendAgain,
      differentAddress;
};

extern const Bilingual<EmailTexts> emailTexts;

// The table of the widget's localization scope; English outside every scope.
const EmailTexts& emailTextsOf(const Gtk::Widget& widget);

// "Resend available in 42s" / "Повторить можно через 42 с".
std::string resendAvailableText(const EmailTexts& texts, int seconds);

}  // namespace qv
