/*
 * Runs the mailed-code step around a code block that shares this screen's code buffer and
 * countdown. Auth changes reach refresh, which copies the busy state and any refusal into the
 * block. submitCode and resendVerification hand their work to the session and, after the await,
 * check that the screen still exists before touching it. A refusal shows only while showError_ is
 * set and the session's state is a failure; an edit by the user takes it away.
 */
#include "auth/email/verify_email_screen.h"

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/email/code_rejection.h"
#include "auth/email/email_session.h"
#include "platform/text/text.h"
#include "ui/kit/toast.h"

namespace qv {

VerifyEmailScreen::VerifyEmailScreen(state::ProviderContainer& container, AuthNavigation nav, std::string email)
    : EmailScreenBase(container, std::move(nav), "VerifyEmailScreen"), email_(std::move(email)) {
  // The countdown starts with the screen, so the resend link has no action for the first 60
  // seconds.
  startResendCountdown(countdown_, kFirstResendDelaySeconds);
}

VerifyEmailScreen::~VerifyEmailScreen() {
  // The content goes first because the block inside it listens to countdown_.
  dropContent();
  disposeResendCountdown(countdown_);
}

void VerifyEmailScreen::buildContent(Gtk::Box& page) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  scaffoldWithBack(page, *column);
  column->pack_start(*Gtk::manage(new GlowCard("mark_email_unread", false)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthTitle(std::string(t().confirmTitle))), Gtk::PACK_SHRINK);
  if (!email_.empty()) {
    column->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t().sentCodeTo))), Gtk::PACK_SHRINK);
    auto* chip = Gtk::manage(new AuthEmailChip(email_));
    chip->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*chip, Gtk::PACK_SHRINK);
  } else {
    column->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t().enterCode))), Gtk::PACK_SHRINK);
  }
  backLink_ = Gtk::manage(new AuthTextLink(std::string(t().backToSignIn), &AppPalette::textSecondary, nullptr));
  block_ = Gtk::manage(new VerificationCodeBlock({.codeController = code_,
                                                  .countdown = &countdown_,
                                                  .busy = busy(),
                                                  .onChanged =
                                                      [this](const std::string&) {
                                                        // Setting the buffer from clearCode also lands here;
                                                        // clearing_ keeps that from counting as an edit that
                                                        // would hide the refusal.
                                                        if (clearing_ || !showError_) return;
                                                        showError_ = false;
                                                        refresh();
                                                      },
                                                  .onSubmit = [this] { work_ = submitCode(); track(*work_); },
                                                  .onResend = [this] { work_ = resendVerification(); track(*work_); },
                                                  .extraActions = {backLink_}}));
  column->pack_start(*block_, Gtk::PACK_SHRINK);
}

void VerifyEmailScreen::onAuthChanged() { refresh(); }

void VerifyEmailScreen::refresh() {
  // An auth change can arrive before the content is built, while block_ and backLink_ are still
  // null.
  if (!built()) return;
  const bool isBusy = busy();
  block_->setBusy(isBusy);
  const AuthState auth = authState();
  const auto* failed = auth.as<FailedAuthState>();
  // A failed state is not enough: showError_ is set only by this screen's own submit or resend, so
  // a failure left by an earlier step stays hidden.
  if (showError_ && failed) {
    block_->setRejection(CodeRefusal{failed->kind, failed->message});
  } else {
    block_->setRejection(std::nullopt);
  }
  backLink_->setAction(isBusy ? std::function<void()>() : [this] { leaveEmailCodeStep(); });
}

void VerifyEmailScreen::clearCode() {
  clearing_ = true;
  code_->set_text("");
  clearing_ = false;
}

async::Future<void> VerifyEmailScreen::submitCode() {
  const std::string code(text::trim(code_->get_text().raw()));
  // The length is taken after trimming, so " 12345" counts as 5 and is ignored. The second test
  // drops a repeated submit while the session is working.
  if (text::utf16Length(code) != VerificationCodeBlock::kCodeLength || sessionInProgress()) co_return;
  // Taken before the await, since the screen may be destroyed during it and its members must not
  // be read then.
  auto alive = this->alive();
  auto confirming = confirmEmail(container(), code, email_);
  co_await confirming;
  if (!alive) co_return;
  const AuthState auth = authState();
  if (const auto* failed = auth.as<FailedAuthState>()) {
    // The field is emptied only for the kinds that rejectionEndsCode accepts; after other refusals
    // the digits stay for editing.
    if (rejectionEndsCode(classifyCodeRejection(failed->kind, failed->message).kind)) clearCode();
    showError_ = true;
    refresh();
  }
}

async::Future<void> VerifyEmailScreen::resendVerification() {
  if (countdown_.value() > 0) co_return;
  auto alive = this->alive();
  auto toasts = maybeToastsOf(*this);
  const std::string resentText(t().codeResent);
  auto asking = resendVerificationCode(container(), email_);
  std::optional<int> seconds = co_await asking;
  if (!alive) co_return;
  // No seconds means the request did not succeed. The typed code and the finished countdown stay
  // as they are, so the resend can be tried again at once.
  if (!seconds) {
    showError_ = true;
    refresh();
    co_return;
  }
  // The typed digits go, and the next wait is the returned one: a result of 90 holds the link for
  // 90 seconds, not the first 60.
  clearCode();
  startResendCountdown(countdown_, *seconds);
  if (toasts) showToast(*toasts, resentText);
}

void VerifyEmailScreen::leaveEmailCodeStep() {
  // The qv:: prefix is needed: the bare name would find this member, which takes no arguments.
  qv::leaveEmailCodeStep(container(), [this](const std::string& to) { navigation().goTo(to); });
}

}  // namespace qv
