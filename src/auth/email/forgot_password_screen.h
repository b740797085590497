/*
 * Keeps the state of the recovery screen apart from its widgets. The address buffer, the request
 * state, the sent address and the countdown are members that outlive a rebuild, while the raw
 * widget pointers are set anew by buildContent(). Private refresh methods carry the state over to
 * the widgets.
 */
#pragma once
// Password recovery ("/forgot-password"): the service mails a reset link; the new password is
// set on the account web site. Two views cross-fade: the request form, and "Check your inbox"
// with a resend link held back by the service's countdown.

#include <chrono>
#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>
#include <gtkmm/stack.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_text_field.h"
#include "auth/controls/countdowns.h"
#include "auth/email/busy_action.h"
#include "auth/email/email_screen_base.h"

namespace qv {

class ForgotPasswordScreen : public EmailScreenBase {
 public:
  static constexpr std::chrono::milliseconds kCrossFade{200};

  ForgotPasswordScreen(state::ProviderContainer& container, AuthNavigation nav, std::string initialEmail);
  ~ForgotPasswordScreen() override;

  void submitPasswordReset();
  async::Future<void> requestPasswordReset(std::string address);
  void useDifferentAddress();
  void backToSignIn();

  // True while a request is running; the form, the back links and the resend link are all inactive
  // then.
  bool busy() const { return action_.busy; }
  const std::optional<std::string>& errorText() const { return action_.error; }
  const std::optional<std::string>& sentAddress() const { return sent_; }
  std::string emailText() const { return email_->get_text(); }
  ResendCountdown& countdown() { return countdown_; }
  // This and the other widget accessors dereference pointers that are null until buildContent()
  // has run.
  AuthTextField& emailField() { return *emailField_; }
  AuthPrimaryButton& sendButton() { return *send_; }
  AuthTextLink& formBackLink() { return *formBack_; }
  AuthPrimaryButton& sentBackButton() { return *sentBack_; }
  AuthTextLink& resendLink() { return *resend_; }
  AuthTextLink& differentAddressLink() { return *different_; }
  Gtk::Stack& views() { return *views_; }
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  void refresh();
  void refreshResend();
  void fillErrorSlot(Gtk::Box& slot);
  void start(async::Future<void> work);

  Glib::RefPtr<Gtk::EntryBuffer> email_;
  BusyActionState action_;
  // The address of the last answered request. Empty means the form is shown; a value means the
  // inbox view.
  std::optional<std::string> sent_;
  ResendCountdown countdown_;
  // The latest request only; a newer one replaces it.
  std::optional<async::Future<void>> work_;
  async::Subscription countdownListener_;

  AuthForm form_;
  // The widgets are owned by their GTK parents, so these pointers are never deleted here.
  Gtk::Stack* views_ = nullptr;
  AuthTextField* emailField_ = nullptr;
  Gtk::Box* formError_ = nullptr;
  Gtk::Box* sentError_ = nullptr;
  AuthPrimaryButton* send_ = nullptr;
  AuthTextLink* formBack_ = nullptr;
  class AuthEmailChip* chip_ = nullptr;
  Gtk::Box* chipSlot_ = nullptr;
  AuthPrimaryButton* sentBack_ = nullptr;
  AuthTextLink* resend_ = nullptr;
  AuthTextLink* different_ = nullptr;
  // The error the slots now display, compared with action_.error so that banners are rebuilt only
  // on a change.
  std::optional<std::string> shownError_;
};

}  // namespace qv
