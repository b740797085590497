/*
 * Requests a password reset link by mail and shows either the request form or the view that
 * follows a sent request. Both the form and the resend link go through start() into
 * requestPasswordReset(), whose result lands in action_, sent_ and countdown_. The widgets hold no
 * state of their own: refresh() derives them from those members, and refreshResend() alone follows
 * the countdown. A set sent_ is what selects the second view.
 */
#include "auth/email/forgot_password_screen.h"

#include <gtkmm/flowbox.h>

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/validators.h"
#include "auth/email/email_auth_api.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "ui/kit/motion.h"

namespace qv {

ForgotPasswordScreen::ForgotPasswordScreen(state::ProviderContainer& container, AuthNavigation nav,
                                           std::string initialEmail)
    : EmailScreenBase(container, std::move(nav), "ForgotPasswordScreen"),
      email_(Gtk::EntryBuffer::create(std::string(text::trim(initialEmail)))) {
  action_.changed = [this] { refresh(); };
  countdownListener_ = countdown_.addListener([this] { refreshResend(); });
}

// The countdown listener goes first, so no tick can reach refreshResend() while the widgets are
// being dropped. The content goes next, while the members its callbacks use through this still
// exist.
ForgotPasswordScreen::~ForgotPasswordScreen() {
  countdownListener_.cancel();
  dropContent();
  disposeResendCountdown(countdown_);
}

void ForgotPasswordScreen::buildContent(Gtk::Box& page) {
  auto* frame = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  // The registration's top bar: the back arrow, when there is a page to go back to.
  scaffoldWithBack(page, *frame);
  views_ = Gtk::manage(new Gtk::Stack());
  views_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  // GTK takes the time as unsigned milliseconds, so whatever motionDuration() makes of the 200 ms
  // is cast down to a plain count.
  views_->set_transition_duration(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kCrossFade)).count()));
  // A homogeneous stack would ask for the size of its larger child in both views; here each view
  // takes its own height.
  views_->set_homogeneous(false);
  views_->set_vhomogeneous(false);
  frame->pack_start(*views_, Gtk::PACK_SHRINK);

  // The request form.
  auto* form = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  form->pack_start(*Gtk::manage(new GlowCard("lock_reset", false)), Gtk::PACK_SHRINK);
  form->pack_start(*Gtk::manage(new AuthTitle(std::string(t().resetTitle))), Gtk::PACK_SHRINK);
  form->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t().resetSubtitle))), Gtk::PACK_SHRINK);
  // The text lives in email_, a member, so it outlasts the field when the content is built again.
  // Enter takes the same path as the button.
  emailField_ = Gtk::manage(new AuthTextField({.controller = email_,
                                               .label = std::string(t().emailLabel),
                                               .leadingIcon = "mail",
                                               .keyboardType = KeyboardType::email,
                                               .autofillHints = {"email"},
                                               .validator = [this](const std::string& v) { return validateEmail(appL(), v); },
                                               .onSubmit = [this] { submitPasswordReset(); },
                                               .keyboardAction = KeyboardAction::done}));
  form_.add(*emailField_);
  form->pack_start(*emailField_, Gtk::PACK_SHRINK);
  formError_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  form->pack_start(*formError_, Gtk::PACK_SHRINK);
  // The buttons and links start without an action; the refresh() at the end of this method gives
  // them one that fits the current state.
  send_ = Gtk::manage(new AuthPrimaryButton(std::string(t().sendLink), nullptr));
  form->pack_start(*send_, Gtk::PACK_SHRINK);
  formBack_ = Gtk::manage(new AuthTextLink(std::string(t().backToSignIn), &AppPalette::textSecondary, nullptr));
  formBack_->set_halign(Gtk::ALIGN_CENTER);
  form->pack_start(*formBack_, Gtk::PACK_SHRINK);
  views_->add(*form, "form");

  // The sent view.
  auto* sent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  sent->pack_start(*Gtk::manage(new GlowCard("drafts", true)), Gtk::PACK_SHRINK);
  sent->pack_start(*Gtk::manage(new AuthTitle(std::string(t().inboxTitle))), Gtk::PACK_SHRINK);
  sent->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t().inboxSubtitle))), Gtk::PACK_SHRINK);
  chipSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  chipSlot_->set_halign(Gtk::ALIGN_CENTER);
  sent->pack_start(*chipSlot_, Gtk::PACK_SHRINK);
  // A chip from earlier content sat in another slot. With null here, refresh() builds a new one
  // even if the address is unchanged.
  chip_ = nullptr;
  sent->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t().inboxHint), true)), Gtk::PACK_SHRINK);
  sentError_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  sent->pack_start(*sentError_, Gtk::PACK_SHRINK);
  sentBack_ = Gtk::manage(new AuthPrimaryButton(std::string(t().backToSignIn), nullptr));
  sent->pack_start(*sentBack_, Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::FlowBox());
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_column_spacing(4);
  row->set_max_children_per_line(3);
  resend_ = Gtk::manage(new AuthTextLink(std::string(t().sendAgain), &AppPalette::textPrimary, nullptr));
  row->add(*resend_);
  // No mail application can be opened from this desktop, so the mail link is not placed.
  different_ = Gtk::manage(new AuthTextLink(std::string(t().differentAddress), &AppPalette::textSecondary, nullptr));
  row->add(*different_);
  // A centred flow box is given only its minimum width, one child a line: the links share one.
  row->set_min_children_per_line(2);
  sent->pack_start(*row, Gtk::PACK_SHRINK);
  views_->add(*sent, "sent");
  // The new error slots are empty. Forgetting the shown text makes refresh() see a difference from
  // a still standing action_.error and put its banner back.
  shownError_.reset();
  refresh();
}

// Empties the slot and, if there is an error, adds one banner. The show_all() is needed because
// GTK 3 widgets start hidden.
void ForgotPasswordScreen::fillErrorSlot(Gtk::Box& slot) {
  for (auto* child : slot.get_children()) slot.remove(*child);
  if (!shownError_) return;
  auto* banner = Gtk::manage(new AuthErrorBanner(*shownError_));
  slot.pack_start(*banner, Gtk::PACK_SHRINK);
  banner->show_all();
}

// Can be called at any time and any number of times, since it rewrites the widgets from the
// members. An empty function takes the action away from a button or link while a request runs.
void ForgotPasswordScreen::refresh() {
  if (!built() || !views_) return;
  const bool isBusy = action_.busy;
  views_->set_visible_child(sent_ ? "sent" : "form");
  emailField_->setEnabled(!isBusy);
  send_->setBusy(isBusy);
  send_->setAction(isBusy ? std::function<void()>() : [this] { submitPasswordReset(); });
  formBack_->setAction(isBusy ? std::function<void()>() : [this] { backToSignIn(); });
  sentBack_->setAction(isBusy ? std::function<void()>() : [this] { backToSignIn(); });
  different_->setAction(isBusy ? std::function<void()>() : [this] { useDifferentAddress(); });
  // The chip is replaced only when the address differs: a resend to the same address keeps it,
  // while a request for another one swaps it.
  if (sent_ && (!chip_ || chip_->addressLabel().plainText() != *sent_)) {
    for (auto* child : chipSlot_->get_children()) chipSlot_->remove(*child);
    chip_ = Gtk::manage(new AuthEmailChip(*sent_));
    chipSlot_->pack_start(*chip_, Gtk::PACK_SHRINK);
    chip_->show_all();
  }
  // A widget has one parent, so each view gets a banner of its own, and the hidden view is already
  // right when it is switched to.
  if (action_.error != shownError_) {
    shownError_ = action_.error;
    fillErrorSlot(*formError_);
    fillErrorSlot(*sentError_);
  }
  refreshResend();
}

// With 42 seconds left the link reads "Resend available in 42s" and does nothing; at 0 or below it
// gets its plain text and its action. During a request the text is plain too, but without an
// action.
void ForgotPasswordScreen::refreshResend() {
  if (!built() || !resend_) return;
  const int left = countdown_.value();
  const bool isBusy = action_.busy;
  if (isBusy || left <= 0) {
    resend_->label().setText(std::string(t().sendAgain));
  } else {
    resend_->label().setText(resendAvailableText(t(), left));
  }
  // The address is read from sent_ at the click, not stored in the action. Whoever clears sent_
  // must therefore refresh, as useDifferentAddress() does.
  resend_->setAction(left <= 0 && !isBusy && sent_ ? std::function<void()>([this] { start(requestPasswordReset(*sent_)); })
                                                   : std::function<void()>());
}

void ForgotPasswordScreen::start(async::Future<void> work) {
  work_ = std::move(work);
  track(*work_);
}

// The busy test matters for Enter: the field's callback stays attached during a request, while the
// button loses its action.
void ForgotPasswordScreen::submitPasswordReset() {
  if (action_.busy || !built()) return;
  if (!form_.validate()) return;
  start(requestPasswordReset(std::string(text::trim(email_->get_text().raw()))));
}

// The container, the texts and the alive token are fetched before the first suspension, so the
// error handler needs nothing from the screen, which may be gone by then.
async::Future<void> ForgotPasswordScreen::requestPasswordReset(std::string address) {
  auto* c = &container();
  auto alive = this->alive();
  const AppL* texts = &appL();
  auto running = runBusyAction(
      action_, alive,
      [this, c, alive, address]() -> async::Future<void> {
        // Stays empty when the answer can't be read; the method then ends with the view and the
        // countdown as they were.
        std::optional<ForgotPasswordResponse> answer;
        try {
          auto obtaining = obtainEmailAuthApi(*c);
          EmailAuthApi api = co_await obtaining;
          auto asking = api.forgotPassword(address);
          answer = co_await asking;
        } catch (const UnreadableAnswerError& e) {
          // Nothing to show the user: the view stays and the log keeps what came back.
          appLogWrite("auth", e.what(), AppLogLevel::warning);
        }
        // Must come before any member is touched, because the screen can be destroyed during the
        // awaits above.
        if (!answer || !alive) co_return;
        sent_ = address;
        // The clamp keeps the 64-bit value within int and within a day: 42 stays 42, -7 becomes -1
        // and 100000 becomes 86400.
        startResendCountdown(countdown_, static_cast<int>(std::clamp<std::int64_t>(answer->nextRequestAvailableIn, -1, 24 * 3600)));
      },
      [texts](const ApiException& e) { return apiErrorMessage(*texts, e); });
  co_await running;
}

// The typed address stays in email_ for correction. Clearing sent_ leads refresh() back to the
// form, and clearing the error empties both slots.
void ForgotPasswordScreen::useDifferentAddress() {
  stopResendCountdown(countdown_);
  sent_.reset();
  action_.error.reset();
  refresh();
}

// Without a page below, as when this route was opened directly, there is nothing to pop, so it
// goes to the sign-in route instead.
void ForgotPasswordScreen::backToSignIn() {
  if (navigation().routeCanPop()) {
    navigation().popRoute();
  } else {
    navigation().goTo("/login");
  }
}

}  // namespace qv
