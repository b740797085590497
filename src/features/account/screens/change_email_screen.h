#pragma once
// Changing the account's e-mail address ("/account/email"): the password, a code sent to the
// current address, the new address, and a code sent to it. A code for the new address comes
// only when no account uses it yet; the "No code?" hint says what happens otherwise. On success
// the user record is read again and the push registration renewed for the new address. The
// flow token lives only here: leaving the screen abandons the flow.

#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/browser/step_cross_fade.h"
#include "auth/controls/auth_fields.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/auth_text_field.h"
#include "auth/controls/countdowns.h"
#include "auth/email/verification_code_block.h"
#include "features/account/screens/account_blocks.h"
#include "features/account/screens/account_flow_screen.h"
#include "platform/async/subscription.h"

namespace qv {

class ChangeEmailScreen : public AccountFlowScreen {
 public:
  enum class Step { password, codeCurrent, newEmail, codeNew };

  ChangeEmailScreen(state::ProviderContainer& container, AuthNavigation nav);
  ~ChangeEmailScreen() override;

  Step step() const { return step_; }
  const std::optional<std::string>& flowToken() const { return flowToken_; }
  const std::optional<std::string>& codeSentTo() const { return codeSentTo_; }
  bool noCodeHintOpen() const { return noCodeHintOpen_; }
  const std::optional<std::string>& fieldError() const { return fieldError_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& passwordText() const { return password_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& codeText() const { return code_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& newAddressText() const { return newAddress_; }
  ResendCountdown& countdown() { return countdown_; }

  // The step's pieces as shown now (null on another step).
  AccountStepHeader* stepHeader() { return stepHeader_; }
  CurrentPasswordBlock* passwordBlock() { return passwordBlock_; }
  VerificationCodeBlock* codeBlock() { return codeBlock_; }
  NoCodeHint* noCodeHint() { return noCodeHint_; }
  AuthTextLink* anotherAddressButton() { return anotherAddress_; }
  AuthTextField* newAddressField() { return addressField_; }
  AuthPrimaryButton* continueButton() { return continue_; }
  bool noticeShown() const { return noticeShown_; }
  StepCrossFade* crossFade() { return fade_; }

  async::Future<void> runEmailChangeStep(StepAction action);
  void restartEmailChange(std::string notice);
  void advanceEmailChange(Step next, const SecurityFlowStep& answer);
  void submitNewAddress();

  void startStep();
  void codeStep();
  void resendStep();

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  void refresh() override;
  int viewKey() const override;
  Gtk::Widget* buildView() override;
  Gtk::Widget* buildPasswordView();
  Gtk::Widget* buildCodeView();
  Gtk::Widget* buildNewEmailView();
  void onCountdown();

  Step step_ = Step::password;
  std::optional<std::string> flowToken_;
  std::optional<std::string> codeSentTo_;
  bool noCodeHintOpen_ = false;
  std::optional<std::string> fieldError_;
  Glib::RefPtr<Gtk::EntryBuffer> password_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> newAddress_ = Gtk::EntryBuffer::create();
  async::Subscription countdownListener_;

  AccountStepHeader* stepHeader_ = nullptr;
  CurrentPasswordBlock* passwordBlock_ = nullptr;
  Gtk::Box* noticeSlot_ = nullptr;
  bool noticeShown_ = false;
  VerificationCodeBlock* codeBlock_ = nullptr;
  NoCodeHint* noCodeHint_ = nullptr;
  AuthTextLink* anotherAddress_ = nullptr;
  AuthTextField* addressField_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  std::optional<std::string> shownError_;
  AuthPrimaryButton* continue_ = nullptr;
};

}  // namespace qv
