#pragma once
// The code-entry block of the confirmation screens: the six-digit code input, the refusal or
// error line, the confirm button, a hint and a row of actions led by the resend link, which
// follows the countdown.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/entrybuffer.h>
#include <gtkmm/flowbox.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/code_input.h"
#include "auth/controls/countdowns.h"
#include "platform/async/subscription.h"
#include "service/errors/api_error.h"

namespace qv {

class AuthErrorBanner;
class AuthSubtitle;

struct CodeRefusal {
  std::optional<ApiErrorKind> kind;
  std::string message;
  bool operator==(const CodeRefusal&) const = default;
};

struct VerificationCodeBlockOptions {
  Glib::RefPtr<Gtk::EntryBuffer> codeController;
  ResendCountdown* countdown = nullptr;
  bool busy = false;
  std::optional<CodeRefusal> rejection;
  std::optional<std::string> errorText;
  bool errorHighlight = false;
  Gtk::Widget* hint = nullptr;           // managed; the spam-folder subtitle when none
  Gtk::Widget* confirmButton = nullptr;  // managed; "Confirm" when none
  std::function<void(const std::string&)> onChanged;
  std::function<void()> onSubmit;
  std::function<void()> onResend;
  std::vector<Gtk::Widget*> extraActions;  // managed
};

class VerificationCodeBlock : public Gtk::Box {
 public:
  static constexpr int kCodeLength = 6;

  explicit VerificationCodeBlock(VerificationCodeBlockOptions options);
  ~VerificationCodeBlock() override;

  void setBusy(bool busy);
  void setRejection(std::optional<CodeRefusal> rejection);
  void setError(std::optional<std::string> errorText, bool highlight);

  CodeInput& codeInput() { return *input_; }
  AuthPrimaryButton* confirmButton() { return confirm_; }
  AuthTextLink& resendLink() { return *resend_; }
  // The error line's text, none while there is none.
  const std::optional<std::string>& shownError() const { return shownError_; }
  bool highlighted() const;

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void refresh();
  void refreshResend();

  VerificationCodeBlockOptions options_;
  CodeInput* input_ = nullptr;
  Gtk::Box errorSlot_{Gtk::ORIENTATION_VERTICAL};
  AuthPrimaryButton* confirm_ = nullptr;
  AuthTextLink* resend_ = nullptr;
  AuthSubtitle* defaultHint_ = nullptr;
  Gtk::FlowBox actions_;
  std::optional<std::string> shownError_;
  bool highlight_ = false;
  async::Subscription countdownListener_;
  sigc::connection codeChanged_;
};

}  // namespace qv
