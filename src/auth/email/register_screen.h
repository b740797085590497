/*
 * Declares the registration screen, which keeps its input in entry buffers and flags and its
 * widgets in raw pointers. submitRegistration() reads the former, and refresh() writes the latter.
 * The accessors returning references need built content, because the pointers start as null.
 */
#pragma once
// The registration screen ("/register"): username, e-mail, password and an optional referral
// code, after the terms are accepted. The service answers with the address to confirm, and the
// router moves on to the code step.

#include <optional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_fields.h"
#include "auth/controls/auth_text_field.h"
#include "auth/email/browser_entry.h"
#include "auth/email/email_screen_base.h"
#include "auth/email/terms_acceptance.h"

namespace qv {

class RegisterScreen : public EmailScreenBase {
 public:
  RegisterScreen(state::ProviderContainer& container, AuthNavigation nav);
  ~RegisterScreen() override;

  void submitRegistration();

  // Covers both ways in: the e-mail session and, where there is one, the browser entry. The
  // controls are disabled for either.
  bool busy() const { return sessionInProgress() || (browser_ && browser_->busy()); }
  bool termsAccepted() const { return termsAccepted_; }
  bool termsErrorShown() const { return termsErrorShown_; }
  bool validatesOnEdit() const { return validateOnEdit_; }
  UsernameField& usernameField() { return *username_; }
  AuthTextField& emailField() { return *emailField_; }
  NewPasswordField& passwordField() { return *password_; }
  ReferralCodeField& referralField() { return *referral_; }
  TermsAcceptance& terms() { return *terms_; }
  AuthPrimaryButton& createButton() { return *create_; }
  AuthTextLink& haveAccountLink() { return *haveAccount_; }
  // The text of the banner now shown, empty when there is none; it follows the auth state at each
  // refresh.
  std::optional<std::string> errorText() const { return errorText_; }
  const std::optional<async::Future<void>>& lastAttempt() const { return attempt_; }

 protected:
  void buildContent(Gtk::Box& page) override;
  void onAuthChanged() override;

 private:
  void refresh();
  void followEdits(AuthTextField& field);
  async::Future<void> runSubmit(std::string email, std::string password, std::optional<std::string> referral,
                                std::string username);

  // The fields of each build are attached to these same buffers, so typed text survives a rebuild.
  Glib::RefPtr<Gtk::EntryBuffer> usernameText_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> emailText_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> passwordText_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> referralText_ = Gtk::EntryBuffer::create();
  bool termsAccepted_ = false;
  // Set by a submit without acceptance. The error is displayed only while termsAccepted_ is false
  // as well.
  bool termsErrorShown_ = false;
  // Turned on by the first submit and never turned off again.
  bool validateOnEdit_ = false;
  std::optional<std::string> errorText_;
  std::optional<async::Future<void>> attempt_;
  // One connection for each followed field. They must be cut before the fields go, since the
  // handlers refer to them.
  std::vector<sigc::connection> edits_;
  // Null when no browser sign-in is provided.
  std::unique_ptr<BrowserSignInEntry> browser_;

  AuthForm form_;
  // Owned by the GTK containers they are packed into, and replaced when the content is built
  // again.
  UsernameField* username_ = nullptr;
  AuthTextField* emailField_ = nullptr;
  NewPasswordField* password_ = nullptr;
  ReferralCodeField* referral_ = nullptr;
  TermsAcceptance* terms_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  AuthPrimaryButton* create_ = nullptr;
  AuthTextLink* haveAccount_ = nullptr;
};

}  // namespace qv
