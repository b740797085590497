#pragma once
// What the account's multi-step screens share: one step at a time (busy), the failure of the
// last step and the notice after a restart, the signed-in user's address, toasts, and the run
// of a step against the account security API that checks the screen is still there after
// every wait; the titled frame with one view per step cross-faded, and the code sent by mail
// with its resend countdown.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/browser/step_cross_fade.h"
#include "auth/controls/countdowns.h"
#include "auth/email/email_screen_base.h"
#include "features/account/screens/account_blocks.h"
#include "features/account/security/account_security_api.h"
#include "ui/kit/toast.h"

namespace qv {

class AccountFlowScreen : public EmailScreenBase {
 public:
  using StepAction = std::function<async::Future<void>(std::shared_ptr<AccountSecurityApi>)>;
  static constexpr std::chrono::milliseconds kCrossFade{280};

  bool busy() const { return busy_; }
  const std::exception_ptr& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  std::optional<std::string> errorText() const;
  // The last step's or load's work, for tests that must let it end.
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  AccountFlowScreen(state::ProviderContainer& container, AuthNavigation nav, const char* name);

  // Runs `action` unless a step runs: busy set, error and notice cleared; a failure goes to
  // `failed` while the screen is still there. `refresh` runs after every change of the state.
  async::Future<void> runAccountStep(StepAction action, std::function<void(std::exception_ptr)> failed);
  virtual void refresh() = 0;
  void keep(async::Future<void> work);
  // The interface's texts (English until the screen is placed).
  const AppL& texts() const;
  std::string userEmail() const;
  void showToastText(const std::string& text, QuToastTone tone);

  // Puts the frame titled `title`, with the cross-fade of the steps' views, on `page`.
  void buildSteppedFrame(Gtk::Box& page, std::string title);
  // Cross-fades to the current step's view when the step changed, then refreshes.
  void render();
  // Which view the state shows; a change builds it anew.
  virtual int viewKey() const = 0;
  virtual Gtk::Widget* buildView() = 0;
  // The step that asks the service, through `resend`, for another code under `token`: the code
  // typed so far goes, and the countdown starts from the service's wait.
  using Resend = std::function<async::Future<std::int64_t>(AccountSecurityApi&, const std::string& token)>;
  StepAction resendCodeAction(std::string token, Resend resend);

  bool busy_ = false;
  std::exception_ptr error_;
  std::optional<std::string> notice_;

  Glib::RefPtr<Gtk::EntryBuffer> code_ = Gtk::EntryBuffer::create();
  ResendCountdown countdown_;
  AccountScreenFrame* frame_ = nullptr;
  StepCrossFade* fade_ = nullptr;
  int shownKey_ = -1;

 private:
  std::optional<async::Future<void>> work_;
};

// Cancels the scheduled deletion; "nothing_to_cancel" (it was cancelled already) counts as done.
async::Future<void> cancelScheduledDeletion(std::shared_ptr<AccountSecurityApi> api);

// The refusal's wait in seconds, when it has one.
std::optional<std::int64_t> retryAfterOf(const std::exception_ptr& failure);

}  // namespace qv
