/*
 * Walks a signed-in user through changing the account's e-mail address in four steps: password,
 * code from the current address, new address, code from the new address. User actions go through
 * runEmailChangeStep(), which sets one failure policy for all of them, and a successful answer
 * reaches advanceEmailChange(), which stores the flow token for the next request and renders the
 * next step. The build methods create a step's widgets, while refresh() updates the ones that
 * exist from busy_, error_, notice_ and the text buffers. A failure that voids the flow, or the
 * wish for another address, leads through restartEmailChange() back to the password.
 */
#include "features/account/screens/change_email_screen.h"

#include <utility>

#include "auth/controls/validators.h"
#include "auth/session/session_controller.h"
#include "desktop/push/push_registrar.h"
#include "features/account/screens/account_screen_texts.h"
#include "features/account/security/account_security_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"

namespace qv {
namespace {

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool isCodeStep(ChangeEmailScreen::Step step) {
  return step == ChangeEmailScreen::Step::codeCurrent || step == ChangeEmailScreen::Step::codeNew;
}

// Compares the length in UTF-16 units rather than bytes, so a character that takes several bytes
// in UTF-8 is not counted several times. It checks length only, not which characters were typed.
bool holdsWholeCode(const Glib::RefPtr<Gtk::EntryBuffer>& code) {
  return text::utf16Length(code->get_text().raw()) == VerificationCodeBlock::kCodeLength;
}

// True when the failure carries an account security code. runEmailChangeStep() takes a failure
// without one as an unknown outcome, since the request may still have taken effect.
bool isSecurityError(const std::exception_ptr& failure) { return accountSecurityCodeOf(failure).has_value(); }

}  // namespace

ChangeEmailScreen::ChangeEmailScreen(state::ProviderContainer& container, AuthNavigation nav)
    : AccountFlowScreen(container, std::move(nav), "ChangeEmailScreen") {
  countdownListener_ = countdown_.addListener([this] { onCountdown(); });
}

// The order matters: the listener goes first so that nothing below can call onCountdown() on a
// half-destroyed screen, and the content goes before the countdown because the code block holds a
// pointer to it.
ChangeEmailScreen::~ChangeEmailScreen() {
  countdownListener_.cancel();
  dropContent();
  disposeResendCountdown(countdown_);
}

// Runs on countdown changes. The check of noCodeHintOpen_ avoids a refresh when the hint is
// already open.
void ChangeEmailScreen::onCountdown() {
  // "Resend code" is back: on the new address's step the hint explains why no code may come.
  if (step_ == Step::codeNew && countdown_.value() == 0 && !noCodeHintOpen_) {
    noCodeHintOpen_ = true;
    refresh();
  }
}

void ChangeEmailScreen::buildContent(Gtk::Box& page) {
  buildSteppedFrame(page, std::string(accountScreenTexts.pick(appL()).emailTitle));
}

// The key of the view is the step itself, so a change of step_ gives render() a different key.
int ChangeEmailScreen::viewKey() const { return static_cast<int>(step_); }

// Clears the pointers to the previous step's widgets before building. A step sets only the
// pointers it uses, and refresh() takes a non-null pointer as a widget on screen, so one left over
// here would be dangling. A new widget pointer needs its reset here too.
Gtk::Widget* ChangeEmailScreen::buildView() {
  stepHeader_ = nullptr;
  passwordBlock_ = nullptr;
  noticeSlot_ = nullptr;
  noticeShown_ = false;
  codeBlock_ = nullptr;
  noCodeHint_ = nullptr;
  anotherAddress_ = nullptr;
  addressField_ = nullptr;
  errorSlot_ = nullptr;
  // The new error slot starts empty, so the remembered text must be empty as well; otherwise
  // refresh() would see no difference and leave out the banner.
  shownError_.reset();
  continue_ = nullptr;
  switch (step_) {
    case Step::password:
      return buildPasswordView();
    case Step::newEmail:
      return buildNewEmailView();
    case Step::codeCurrent:
    case Step::codeNew:
      return buildCodeView();
  }
  return buildPasswordView();
}

Gtk::Widget* ChangeEmailScreen::buildPasswordView() {
  const AccountScreenTexts& t = accountScreenTexts.pick(appL());
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  stepHeader_ = Gtk::manage(new AccountStepHeader(appL(), {.icon = "alternate_email",
                                                           .title = std::string(t.emailTitle),
                                                           .text = fillIn(t.emailPasswordText, "{email}", userEmail()),
                                                           .stepNumber = 1,
                                                           .stepCount = 4}));
  stepHeader_->set_margin_bottom(12);  // 24 with the column's gap
  view->pack_start(*stepHeader_, Gtk::PACK_SHRINK);
  noticeSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  if (notice_) {
    noticeSlot_->pack_start(*Gtk::manage(new SuccessNotice(*notice_)), Gtk::PACK_SHRINK);
    // Tells refresh() that the slot holds a notice to take out once notice_ is cleared.
    noticeShown_ = true;
  }
  view->pack_start(*noticeSlot_, Gtk::PACK_SHRINK);
  passwordBlock_ = Gtk::manage(
      new CurrentPasswordBlock(password_, busy_, errorText(), [this] { startStep(); }, std::string(t.continueLabel)));
  view->pack_start(*passwordBlock_, Gtk::PACK_SHRINK);
  view->pack_start(*Gtk::manage(new AuthSubtitle(std::string(t.emailPasswordNote), true)), Gtk::PACK_SHRINK);
  return view;
}

// Serves both code steps: number 2 for the current address and number 4 for the new one. The hint
// and the link to another address exist only on the latter, so on step 2 noCodeHint_ stays null
// and extras stays empty.
Gtk::Widget* ChangeEmailScreen::buildCodeView() {
  const AccountScreenTexts& t = accountScreenTexts.pick(appL());
  const bool onNew = step_ == Step::codeNew;
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  Gtk::Widget* chip = codeSentTo_ ? Gtk::manage(new AuthEmailChip(*codeSentTo_)) : nullptr;
  stepHeader_ = Gtk::manage(new AccountStepHeader(appL(), {.icon = "mark_email_unread",
                                                           .title = std::string(onNew ? t.codeNewTitle : t.codeCurrentTitle),
                                                           .text = std::string(onNew ? t.codeNewText : t.codeCurrentText),
                                                           .stepNumber = onNew ? 4 : 2,
                                                           .stepCount = 4,
                                                           .extra = chip}));
  view->pack_start(*stepHeader_, Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> extras;
  if (onNew) {
    noCodeHint_ = Gtk::manage(new NoCodeHint(noCodeHintOpen_, [this] {
      noCodeHintOpen_ = !noCodeHintOpen_;
      refresh();
    }));
    // Created without an action; refresh() attaches it while no request is running.
    anotherAddress_ = Gtk::manage(new AuthTextLink(std::string(t.useAnotherAddress), &AppPalette::textSecondary, nullptr));
    extras.push_back(anotherAddress_);
  }
  codeBlock_ = Gtk::manage(new VerificationCodeBlock({.codeController = code_,
                                                      .countdown = &countdown_,
                                                      .busy = busy_,
                                                      .errorText = errorText(),
                                                      .errorHighlight = isWrongCodeError(error_),
                                                      .hint = noCodeHint_,
                                                      .onChanged =
                                                          [this](const std::string&) {
                                                            // Typing removes the old error. Without one there is
                                                            // nothing to redraw, so ordinary keystrokes skip the
                                                            // refresh.
                                                            if (error_) {
                                                              error_ = nullptr;
                                                              refresh();
                                                            }
                                                          },
                                                      .onSubmit = [this] { codeStep(); },
                                                      .onResend = [this] { resendStep(); },
                                                      .extraActions = extras}));
  view->pack_start(*codeBlock_, Gtk::PACK_SHRINK);
  return view;
}

Gtk::Widget* ChangeEmailScreen::buildNewEmailView() {
  const AccountScreenTexts& t = accountScreenTexts.pick(appL());
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  stepHeader_ = Gtk::manage(new AccountStepHeader(appL(), {.icon = "forward_to_inbox",
                                                           .title = std::string(t.newEmailTitle),
                                                           .text = std::string(t.newEmailText),
                                                           .stepNumber = 3,
                                                           .stepCount = 4}));
  stepHeader_->set_margin_bottom(12);
  view->pack_start(*stepHeader_, Gtk::PACK_SHRINK);
  addressField_ = Gtk::manage(new AuthTextField({.controller = newAddress_,
                                                 .label = std::string(t.newAddress),
                                                 .leadingIcon = "mail",
                                                 .keyboardType = KeyboardType::email,
                                                 .autofillHints = {"email"},
                                                 .enabled = !busy_,
                                                 .onSubmit = [this] { submitNewAddress(); },
                                                 .keyboardAction = KeyboardAction::done,
                                                 .onChanged =
                                                     [this](const std::string&) {
                                                       if (fieldError_ || error_) {
                                                         fieldError_.reset();
                                                         error_ = nullptr;
                                                       }
                                                       // Refreshes on every edit, even without an error,
                                                       // because the Continue button depends on whether the
                                                       // field holds any text.
                                                       refresh();
                                                     }}));
  view->pack_start(*addressField_, Gtk::PACK_SHRINK);
  auto* hint = Gtk::manage(new PaletteLabel(std::string(t.newAddressHint), {.size = 12.5, .colour = &AppPalette::textMuted}));
  hint->set_xalign(0);
  hint->set_line_wrap(true);
  hint->set_margin_start(4);
  view->pack_start(*hint, Gtk::PACK_SHRINK);
  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  view->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  continue_ = Gtk::manage(new AuthPrimaryButton(std::string(t.continueLabel), nullptr, busy_));
  view->pack_start(*continue_, Gtk::PACK_SHRINK);
  return view;
}

// Brings the existing widgets in line with the state without rebuilding them. Each block checks
// its pointer, since only the current step's widgets are set.
void ChangeEmailScreen::refresh() {
  if (!built()) return;
  const auto text = errorText();
  if (passwordBlock_) {
    passwordBlock_->setBusy(busy_);
    passwordBlock_->setError(text);
  }
  if (noticeSlot_ && noticeShown_ && !notice_) {
    // get_children() returns a separate list, so removing children inside the loop does not
    // disturb it.
    for (auto* child : noticeSlot_->get_children()) noticeSlot_->remove(*child);
    noticeShown_ = false;
  }
  if (codeBlock_) {
    codeBlock_->setBusy(busy_);
    codeBlock_->setError(text, isWrongCodeError(error_));
  }
  if (noCodeHint_) noCodeHint_->setExpanded(noCodeHintOpen_);
  if (anotherAddress_) {
    // An empty function while busy keeps the user from restarting the flow under a running
    // request.
    anotherAddress_->setAction(busy_ ? std::function<void()>() : [this] {
      restartEmailChange(std::string(accountScreenTexts.pick(appL()).anotherAddressNotice));
    });
  }
  if (addressField_) {
    addressField_->setEnabled(!busy_);
    addressField_->setErrorText(fieldError_);
  }
  // The banner is replaced only when its text changes, so typing does not recreate it each time.
  if (errorSlot_ && text != shownError_) {
    shownError_ = text;
    for (auto* child : errorSlot_->get_children()) errorSlot_->remove(*child);
    if (text) {
      auto* banner = Gtk::manage(new AuthErrorBanner(*text));
      errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
      banner->show_all();
    }
  }
  if (continue_) {
    continue_->setBusy(busy_);
    const bool ready = !busy_ && !trimmed(newAddress_->get_text()).empty();
    continue_->setAction(ready ? std::function<void()>([this] { submitNewAddress(); }) : nullptr);
  }
}

// Runs one request through runAccountStep() and sorts its failure. A voided flow restarts with the
// error's text as the notice and returns early, so it is not also stored in error_. The other
// cases add their own side effects and then fall through to the common error.
async::Future<void> ChangeEmailScreen::runEmailChangeStep(StepAction action) {
  auto running = runAccountStep(std::move(action), [this](std::exception_ptr failure) {
    if (isFlowRestartError(failure)) {
      restartEmailChange(accountErrorText(texts(), failure));
      return;
    }
    if (isWrongCodeError(failure)) {
      code_->set_text("");
      if (step_ == Step::codeNew) noCodeHintOpen_ = true;
    }
    if (accountSecurityCodeOf(failure) == "resend_cooldown") {
      // Takes the wait from the failure, or 60 when it gives none, so that the resend button
      // follows the server's cooldown.
      startResendCountdown(countdown_, static_cast<int>(retryAfterOf(failure).value_or(60)));
    }
    if (step_ == Step::codeNew && !isSecurityError(failure)) {
      // The change may have gone through before the answer was lost: the record tells.
      bestEffort("account", "read the user after a failed e-mail change",
                 container().read(sessionProvider.notifier())->refreshCurrentUser())
          .detach();
    }
    // Stored after the code field is cleared: the field's onChanged handler resets error_, and
    // would wipe the new error if the clearing triggered it.
    error_ = failure;
  });
  co_await running;
}

// Drops the token, code, countdown and error of the abandoned flow. newAddress_ is left alone, so
// the typed address is still in the buffer when the user gets back to step 3.
void ChangeEmailScreen::restartEmailChange(std::string notice) {
  flowToken_.reset();
  codeSentTo_.reset();
  code_->set_text("");
  stopResendCountdown(countdown_);
  step_ = Step::password;
  notice_ = std::move(notice);
  error_ = nullptr;
  noCodeHintOpen_ = false;
  // The notice belongs to the fresh password step.
  shownKey_ = -1;
  render();
}

void ChangeEmailScreen::advanceEmailChange(Step next, const SecurityFlowStep& answer) {
  flowToken_ = answer.flowToken;
  // Both code steps share this buffer, so the code for the current address must not reappear on
  // the step for the new one.
  code_->set_text("");
  // An answer without an address keeps the earlier one.
  if (answer.codeSentTo) codeSentTo_ = answer.codeSentTo;
  step_ = next;
  if (isCodeStep(next)) {
    startResendCountdown(countdown_, static_cast<int>(answer.resendAvailableIn));
  } else {
    stopResendCountdown(countdown_);
  }
  render();
}

// Validates the trimmed address and shows the result before sending; an invalid one never leaves
// the screen. Address and token are copied, so later edits do not affect the running request.
void ChangeEmailScreen::submitNewAddress() {
  const std::string address = trimmed(newAddress_->get_text());
  fieldError_ = validateEmail(texts(), address);
  refresh();
  if (fieldError_) return;
  const std::string token = flowToken_.value_or("");
  const async::AliveHandle alive = this->alive();
  keep(runEmailChangeStep([this, token, address, alive](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto submitting = api->submitNewEmail(token, address);
    const SecurityFlowStep answer = co_await submitting;
    // The screen may be destroyed during the wait, so its members must not be touched before this
    // check.
    if (!alive) co_return;
    noCodeHintOpen_ = false;
    advanceEmailChange(Step::codeNew, answer);
  }));
}

void ChangeEmailScreen::startStep() {
  const std::string password = password_->get_text();
  const async::AliveHandle alive = this->alive();
  Glib::RefPtr<Gtk::EntryBuffer> field = password_;
  keep(runEmailChangeStep([this, password, alive, field](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto starting = api->startEmailChange(password);
    const SecurityFlowStep answer = co_await starting;
    // Clears the password before the alive check; the captured reference keeps the buffer valid
    // even if the screen is gone. A failed request throws at the await above, so the password then
    // stays in the field.
    field->set_text("");
    if (!alive) co_return;
    advanceEmailChange(Step::codeCurrent, answer);
  }));
}

void ChangeEmailScreen::codeStep() {
  // Submission can be asked for with a partial code or during a request; both are ignored.
  if (!holdsWholeCode(code_) || busy_) return;
  const std::string code = code_->get_text();
  const std::string token = flowToken_.value_or("");
  const async::AliveHandle alive = this->alive();
  state::ProviderContainer* c = &container();
  if (step_ == Step::codeCurrent) {
    keep(runEmailChangeStep([this, code, token, alive](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
      auto verifying = api->verifyCurrentEmailCode(code, token);
      const SecurityFlowStep answer = co_await verifying;
      if (!alive) co_return;
      advanceEmailChange(Step::newEmail, answer);
    }));
    return;
  }
  keep(runEmailChangeStep([this, code, token, alive, c](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto verifying = api->verifyNewEmailCode(code, token);
    const std::string address = co_await verifying;
    if (!alive) co_return;
    // The change is complete, so the token has no further use.
    flowToken_.reset();
    // Refreshes the session's user before the push registration is renewed. From here on the
    // container is reached through c, not through this, because the screen may close during the
    // wait.
    auto refreshing = c->read(sessionProvider.notifier())->refreshCurrentUser();
    co_await refreshing;
    // The registration names the account, whose address just changed.
    if (auto registrar = readyPushRegistrar(*c)) {
      bestEffort("account", "renew the push registration", registrar->enqueuePushRegister()).detach();
    }
    // Checked again after the second wait. The push renewal above comes first, so it is queued
    // even when the screen has closed; only the toast and the navigation need it.
    if (!alive) co_return;
    showToastText(std::string(accountScreenTexts.pick(appL()).emailChanged) + address, QuToastTone::success);
    navigation().popRoute();
  }));
}

// The call takes only the token and no step, so it serves both code steps. A refused resend goes
// through the common failure handling, which restarts the countdown on a cooldown.
void ChangeEmailScreen::resendStep() {
  keep(runEmailChangeStep(resendCodeAction(flowToken_.value_or(""), [](AccountSecurityApi& api, const std::string& token) {
    return api.resendEmailChangeCode(token);
  })));
}

}  // namespace qv
