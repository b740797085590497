#pragma once
// "/sign-up/telegram": Telegram confirmed the user, and no account exists yet. Step 1 asks for
// a username, an e-mail, a password and the terms; the service mails a six-digit code to that
// address, and step 2 takes the code, which creates the account and signs in. The steps
// cross-fade; step 2 never goes back to step 1.

#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/browser/browser_sign_up_form.h"
#include "auth/browser/oauth_services.h"
#include "auth/browser/step_cross_fade.h"
#include "auth/controls/auth_buttons.h"
#include "auth/controls/countdowns.h"
#include "auth/email/busy_action.h"
#include "auth/email/email_screen_base.h"
#include "auth/email/verification_code_block.h"

namespace qv {

class AuthEmailChip;

class TelegramSignUpScreen : public EmailScreenBase {
 public:
  static constexpr int kFirstResendDelaySeconds = 60;

  // `session`: the OAuth session of the finalize answer, handed back with the registration.
  TelegramSignUpScreen(state::ProviderContainer& container, AuthNavigation nav, std::string session,
                       std::optional<std::string> suggestedUsername);
  ~TelegramSignUpScreen() override;

  // Step 1's submit.
  void submit();
  // Step 2's confirm and resend.
  void confirmCode();
  void resendCode();

  int step() const { return registration_ ? 2 : 1; }
  bool busy() const { return action_.busy; }
  const std::optional<std::string>& errorText() const { return action_.error; }
  const std::optional<CodeRefusal>& codeError() const { return codeError_; }
  // The address the code was sent to (empty before step 2).
  const std::string& sentTo() const { return sentTo_; }
  std::string codeText() const { return code_->get_text(); }
  BrowserSignUpForm& form() { return form_; }
  ResendCountdown& countdown() { return countdown_; }
  StepCrossFade& steps() { return *steps_; }
  AuthPrimaryButton* continueButton() { return continue_; }
  VerificationCodeBlock* codeBlock() { return block_; }
  AuthEmailChip* chip() { return chip_; }
  const std::string& stepCaptionText() const { return caption_; }
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  Gtk::Widget* buildDetailsStep();
  Gtk::Widget* buildCodeStep();
  void stepHeader(Gtk::Box& step, Gtk::Widget* tile, int number, const std::string& title);
  void refresh();
  void clearCode();
  void start(async::Future<void> work);
  async::Future<void> runRegistration();
  async::Future<void> runConfirm(std::string code);
  async::Future<void> runResend();

  std::string session_;
  BrowserSignUpForm form_;
  BusyActionState action_;
  std::optional<std::string> shownError_;
  std::optional<TelegramRegistration> registration_;
  std::string sentTo_;
  Glib::RefPtr<Gtk::EntryBuffer> code_ = Gtk::EntryBuffer::create();
  bool clearing_ = false;
  std::optional<CodeRefusal> codeError_;
  ResendCountdown countdown_;
  std::string caption_;
  std::optional<async::Future<void>> work_;

  StepCrossFade* steps_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  AuthPrimaryButton* continue_ = nullptr;
  VerificationCodeBlock* block_ = nullptr;
  AuthEmailChip* chip_ = nullptr;
};

}  // namespace qv
