#pragma once
// What the account's multi-step screens share: one step at a time (busy), the failure of the
// last step and the notice after a restart, the signed-in user's address, toasts, and the run
// of a step against the account security API that checks the screen is still there after
// every wait.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/email/email_screen_base.h"
#include "features/account/security/account_security_api.h"
#include "ui/kit/toast.h"

namespace qv {

class AccountFlowScreen : public EmailScreenBase {
 public:
  using StepAction = std::function<async::Future<void>(std::shared_ptr<AccountSecurityApi>)>;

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

  bool busy_ = false;
  std::exception_ptr error_;
  std::optional<std::string> notice_;

 private:
  std::optional<async::Future<void>> work_;
};

// Cancels the scheduled deletion; "nothing_to_cancel" (it was cancelled already) counts as done.
async::Future<void> cancelScheduledDeletion(std::shared_ptr<AccountSecurityApi> api);

// The refusal's wait in seconds, when it has one.
std::optional<std::int64_t> retryAfterOf(const std::exception_ptr& failure);

}  // namespace qv
