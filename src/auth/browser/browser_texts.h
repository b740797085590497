#pragma once
// The texts of the browser sign-in's buttons and of the screens that finish a Google link, a
// Google sign-up and a Telegram sign-up, in the two interface languages.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct BrowserTexts {
  // The buttons on the sign-in and registration screens.
  std::string_view orDivider, continueWithGoogle, continueWithTelegram, cancel, telegramUnavailable;
  // Google link.
  std::string_view linkTitle, linkSubtitle, passwordLabel, showPassword, hidePassword, linkAndSignIn, forgotPassword;
  // Google and Telegram sign-up.
  std::string_view finishTitle, googleSignUpSubtitle, telegramSignUpSubtitle, createAccount, continueButton;
  std::string_view emailLabel, enterEmail, invalidEmail, termsError;
  std::string_view stepPrefix, stepMiddle;  // "Step " 1 " of " 2
  std::string_view confirmEmailTitle, sentCodeTo, codeResent;
};

extern const Bilingual<BrowserTexts> browserTexts;

// The table of the widget's localization scope (English outside one).
const BrowserTexts& browserTextsOf(const Gtk::Widget& widget);

// "Step 1 of 2", as the caption shows it before upper-casing.
std::string stepCaption(const BrowserTexts& texts, int step, int of);

}  // namespace qv
