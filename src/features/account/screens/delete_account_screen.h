#pragma once
// Deleting the account ("/account/delete"): the service's preview says whether the account can
// go now, only once its last subscription ends, or not yet, and whether a balance is lost; then
// the password and an e-mailed code. The service answers that the account is gone (the session
// ends on the sign-in screen with its notice) or that its deletion is scheduled. The flow token
// lives only here: leaving the screen abandons the flow.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entrybuffer.h>

#include "auth/browser/step_cross_fade.h"
#include "auth/controls/auth_fields.h"
#include "auth/controls/countdowns.h"
#include "features/account/screens/account_flow_screen.h"
#include "auth/email/verification_code_block.h"
#include "features/account/screens/account_blocks.h"
#include "features/account/security/account_security_api.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {

// The preview's view: scheduled (with its cancel), blocked (only the reasons), or the
// deletion's consequences with the balance to acknowledge, Continue and "Keep my account".
class DeletionPreviewView : public Gtk::Box {
 public:
  struct Actions {
    std::function<void(bool)> acknowledgementChanged;
    std::function<void()> continueDeletion;
    std::function<void()> cancelDeletion;
    std::function<void()> keepAccount;
  };
  DeletionPreviewView(const AppL& texts, const DeletionPreview& preview, bool acknowledged, bool busy,
                      std::optional<std::string> error, std::optional<std::string> notice, Actions actions);
  ~DeletionPreviewView() override;

  void update(bool acknowledged, bool busy, std::optional<std::string> error);
  AccountStepHeader& header() { return *header_; }
  Gtk::CheckButton* acknowledgeBox() { return acknowledge_; }
  BusyPrimaryButton* continueButton() { return continue_; }
  AuthPrimaryButton* cancelButton() { return cancel_; }
  AuthTextLink* keepButton() { return keep_; }
  const std::vector<SubscriptionEndRow*>& rows() const { return rows_; }
  bool noticeShown() const { return noticeShown_; }
  const std::optional<std::string>& shownError() const { return shownError_; }

 private:
  void showError(std::optional<std::string> error);

  const DeletionPreview preview_;
  Actions actions_;
  AccountStepHeader* header_ = nullptr;
  Gtk::CheckButton* acknowledge_ = nullptr;
  BusyPrimaryButton* continue_ = nullptr;
  AuthPrimaryButton* cancel_ = nullptr;
  AuthTextLink* keep_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  std::vector<SubscriptionEndRow*> rows_;
  std::optional<std::string> shownError_;
  bool noticeShown_ = false;
  bool updating_ = false;
  sigc::connection toggled_;
};

class DeleteAccountScreen : public AccountFlowScreen {
 public:
  enum class Step { preview, password, code };

  DeleteAccountScreen(state::ProviderContainer& container, AuthNavigation nav);
  ~DeleteAccountScreen() override;

  Step step() const { return step_; }
  bool acknowledged() const { return acknowledged_; }
  const std::optional<DeletionPreview>& preview() const { return preview_; }
  const std::exception_ptr& loadError() const { return loadError_; }
  const std::optional<std::string>& flowToken() const { return flowToken_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& passwordText() const { return password_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& codeText() const { return code_; }
  ResendCountdown& countdown() { return countdown_; }

  // The views as shown now (null while another is shown).
  DeletionPreviewView* previewView() { return previewView_; }
  ErrorRetryView* errorView() { return errorView_; }
  AccountStepHeader* stepHeader() { return stepHeader_; }
  CurrentPasswordBlock* passwordBlock() { return passwordBlock_; }
  VerificationCodeBlock* codeBlock() { return codeBlock_; }
  BusyPrimaryButton* confirmButton() { return confirm_; }
  StepCrossFade* crossFade() { return fade_; }

  async::Future<void> loadDeletionPreview(std::optional<std::string> notice);
  async::Future<void> runDeletionStep(StepAction action);
  void restartDeletion(std::string notice);

  void startStep();
  void resendStep();
  void confirmStep();
  void cancelStep();

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  void refresh() override;
  Gtk::Widget* buildView() override;
  Gtk::Widget* buildPasswordView();
  Gtk::Widget* buildCodeView();
  int viewKey() const override;

  Step step_ = Step::preview;
  std::optional<DeletionPreview> preview_;
  std::exception_ptr loadError_;
  bool acknowledged_ = false;
  std::optional<std::string> flowToken_;
  std::optional<std::string> codeSentTo_;
  Glib::RefPtr<Gtk::EntryBuffer> password_ = Gtk::EntryBuffer::create();
  std::uint64_t loadSerial_ = 0;

  DeletionPreviewView* previewView_ = nullptr;
  ErrorRetryView* errorView_ = nullptr;
  AccountStepHeader* stepHeader_ = nullptr;
  CurrentPasswordBlock* passwordBlock_ = nullptr;
  VerificationCodeBlock* codeBlock_ = nullptr;
  BusyPrimaryButton* confirm_ = nullptr;
};

}  // namespace qv
