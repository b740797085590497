#pragma once
// "/sign-up/google": Google confirmed the e-mail, and no account has it yet. The user picks a
// username and a password (and may give a referral code) after accepting the terms; the new
// account signs in, and the router then leaves for the home tab.

#include <optional>
#include <string>

#include "auth/browser/browser_sign_up_form.h"
#include "auth/controls/auth_buttons.h"
#include "auth/email/busy_action.h"
#include "auth/email/email_screen_base.h"

namespace qv {

class AuthEmailChip;

class GoogleSignUpScreen : public EmailScreenBase {
 public:
  GoogleSignUpScreen(state::ProviderContainer& container, AuthNavigation nav, std::string session, std::string email,
                     std::optional<std::string> suggestedUsername);
  ~GoogleSignUpScreen() override;

  void submit();

  bool busy() const { return action_.busy; }
  const std::optional<std::string>& errorText() const { return action_.error; }
  BrowserSignUpForm& form() { return form_; }
  AuthEmailChip* chip() { return chip_; }
  AuthPrimaryButton& createButton() { return *create_; }
  bool errorLineShown() const;
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  void refresh();
  async::Future<void> runSignUp();

  std::string session_;
  std::string email_;
  BrowserSignUpForm form_;
  BusyActionState action_;
  std::optional<std::string> shownError_;
  std::optional<async::Future<void>> work_;

  AuthEmailChip* chip_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  AuthPrimaryButton* create_ = nullptr;
};

}  // namespace qv
