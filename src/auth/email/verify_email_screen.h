#pragma once
// The e-mail code step ("/verify?email=…"): the six-digit code the service mailed, its resend
// held back by a countdown, and the service's refusals in plain words. A correct code signs
// in; the router then leaves for the home tab.

#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/countdowns.h"
#include "auth/email/email_screen_base.h"
#include "auth/email/verification_code_block.h"

namespace qv {

class VerifyEmailScreen : public EmailScreenBase {
 public:
  static constexpr int kFirstResendDelaySeconds = 60;

  VerifyEmailScreen(state::ProviderContainer& container, AuthNavigation nav, std::string email);
  ~VerifyEmailScreen() override;

  async::Future<void> submitCode();
  async::Future<void> resendVerification();
  void leaveEmailCodeStep();

  const std::string& email() const { return email_; }
  bool busy() const { return sessionInProgress(); }
  bool showError() const { return showError_; }
  std::string codeText() const { return code_->get_text(); }
  ResendCountdown& countdown() { return countdown_; }
  VerificationCodeBlock& block() { return *block_; }
  AuthTextLink& backToSignInLink() { return *backLink_; }
  // The last submit's or resend's work, awaited by tests.
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;
  void onAuthChanged() override;

 private:
  void refresh();
  void clearCode();

  std::string email_;
  Glib::RefPtr<Gtk::EntryBuffer> code_ = Gtk::EntryBuffer::create();
  ResendCountdown countdown_;
  bool showError_ = false;
  bool clearing_ = false;
  std::optional<async::Future<void>> work_;
  VerificationCodeBlock* block_ = nullptr;
  AuthTextLink* backLink_ = nullptr;
};

}  // namespace qv
