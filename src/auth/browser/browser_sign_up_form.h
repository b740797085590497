#pragma once
// The account a browser sign-up still owes: a username (the service's suggestion to start
// with), the e-mail where the provider gave none, a new password, an optional referral code,
// and the terms, which are asked before anything else is checked. The texts live in the
// screen; the widgets are built anew with every build of its content.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/auth_fields.h"
#include "auth/controls/auth_text_field.h"
#include "auth/email/terms_acceptance.h"

namespace qv {

class AppL;
struct BrowserTexts;

class BrowserSignUpForm {
 public:
  BrowserSignUpForm(const std::optional<std::string>& suggestedUsername, bool withEmail);
  ~BrowserSignUpForm();
  BrowserSignUpForm(const BrowserSignUpForm&) = delete;
  BrowserSignUpForm& operator=(const BrowserSignUpForm&) = delete;

  struct Build {
    const AppL* texts = nullptr;
    const BrowserTexts* browser = nullptr;
    std::string siteUrl;            // where the terms' documents are
    std::function<void()> submit;   // the password's action key
    std::function<void()> changed;  // after the terms were ticked or unticked
  };
  // The fields and the terms into `column`, in their order.
  void build(Gtk::Box& column, Build build);
  // Before the widgets go with the content (or the screen leaves this form behind).
  void drop();
  bool built() const { return username_ != nullptr; }

  // Enables or disables every part and shows the terms error while it is owed.
  void refresh(bool busy);
  // The submit's gate: from now on every edit checks its field; unaccepted terms show their
  // error and stop before the fields are checked; then every field is checked.
  bool admit();

  std::string username() const;  // trimmed and lower-cased
  std::string email() const;     // trimmed
  std::string password() const;  // exactly as typed
  std::optional<std::string> referralCode() const;  // trimmed, none when empty

  bool termsAccepted() const { return termsAccepted_; }
  bool termsErrorShown() const { return termsErrorShown_; }
  bool validatesOnEdit() const { return validateOnEdit_; }
  UsernameField& usernameField() { return *username_; }
  AuthTextField* emailField() { return emailField_; }
  NewPasswordField& passwordField() { return *password_; }
  ReferralCodeField& referralField() { return *referral_; }
  TermsAcceptance& terms() { return *terms_; }

 private:
  void followEdits(AuthTextField& field);

  bool withEmail_;
  const BrowserTexts* browser_ = nullptr;
  Glib::RefPtr<Gtk::EntryBuffer> usernameText_, emailText_, passwordText_, referralText_;
  bool termsAccepted_ = false;
  bool termsErrorShown_ = false;
  bool validateOnEdit_ = false;
  std::vector<sigc::connection> edits_;
  std::function<void()> changed_;
  AuthForm form_;
  UsernameField* username_ = nullptr;
  AuthTextField* emailField_ = nullptr;
  NewPasswordField* password_ = nullptr;
  ReferralCodeField* referral_ = nullptr;
  TermsAcceptance* terms_ = nullptr;
};

}  // namespace qv
