#pragma once
// The e-mail sign-in screen ("/login"): the entry of every signed-out session. It signs in
// with an e-mail and a password, and leads to the password reset, the registration, guest
// mode and the technical log. It never navigates after a sign-in: the router follows the
// session's state.

#include <functional>
#include <memory>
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
#include "auth/session/session_notifiers.h"

namespace qv {

class SessionDamagedBanner;

// A banner the sign-in screen places under its header, built by the area that owns it (the
// data folder's, the kill switch's); each takes no room unless its own condition holds.
using SignInBannerFactory =
    std::function<Gtk::Widget*(state::ProviderContainer& container, std::function<void(const std::string&)> push)>;
using SignInBannerFactories = std::shared_ptr<const std::vector<SignInBannerFactory>>;
extern const state::Provider<SignInBannerFactories> signInBannerFactoriesProvider;

// The notice's text on the sign-in screen.
std::string authNoticeText(const EmailTexts& texts, AuthNotice notice);

// Empty: "Enter your password"; 1 to 5 characters: "At least 6 characters". Not trimmed.
std::optional<std::string> validateSignInPassword(const EmailTexts& texts, const std::string& password);

class SignInScreen : public EmailScreenBase {
 public:
  SignInScreen(state::ProviderContainer& container, AuthNavigation nav);
  ~SignInScreen() override;

  // The screen's submit ("Sign in" and the password field's action key).
  void submitSignIn();
  // The back button's work: guest mode resumed when it can be, then the route popped.
  async::Future<void> back();

  bool busy() const { return sessionInProgress() || (browser_ && browser_->busy()); }
  bool obscurePassword() const { return obscurePassword_; }
  const std::optional<AuthNotice>& notice() const { return notice_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& emailController() const { return email_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& passwordController() const { return password_; }

  AuthTextField& emailField() { return *emailField_; }
  AuthTextField& passwordField() { return *passwordField_; }
  PasswordVisibilityToggle& visibilityToggle() { return *toggle_; }
  AuthPrimaryButton& signInButton() { return *signIn_; }
  AuthTextLink& forgotLink() { return *forgot_; }
  AuthTextLink& createLink() { return *create_; }
  AuthSecondaryButton& guestButton() { return *guest_; }
  AuthIconLink* backButton() { return backButton_; }
  // The error line's text, none while there is none.
  std::optional<std::string> errorText() const { return errorText_; }
  bool noticeShown() const;
  bool damagedBannerShown() const;
  // The last submit's attempt, awaited by tests.
  const std::optional<async::Future<void>>& lastAttempt() const { return attempt_; }

 protected:
  void buildContent(Gtk::Box& page) override;
  void onAuthChanged() override;
  void on_map() override;

 private:
  void refresh();
  void refreshError();
  void refreshNotice();
  void setObscure(bool obscure);
  async::Future<void> runSubmit(std::string email, std::string password);

  Glib::RefPtr<Gtk::EntryBuffer> email_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> password_ = Gtk::EntryBuffer::create();
  bool obscurePassword_ = true;
  std::optional<AuthNotice> notice_;
  bool noticeTaken_ = false;
  std::optional<std::string> errorText_;
  std::optional<async::Future<void>> attempt_;
  std::unique_ptr<BrowserSignInEntry> browser_;

  AuthForm form_;
  AuthIconLink* backButton_ = nullptr;
  Gtk::Box* noticeSlot_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  SessionDamagedBanner* damagedBanner_ = nullptr;
  AuthTextField* emailField_ = nullptr;
  AuthTextField* passwordField_ = nullptr;
  PasswordVisibilityToggle* toggle_ = nullptr;
  AuthTextLink* forgot_ = nullptr;
  AuthPrimaryButton* signIn_ = nullptr;
  AuthSecondaryButton* guest_ = nullptr;
  AuthTextLink* create_ = nullptr;
  TechnicalLogLink* techLog_ = nullptr;
};

}  // namespace qv
