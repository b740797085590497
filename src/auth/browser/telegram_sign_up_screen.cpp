/*
 * Runs a sign-up in two steps: a details form whose submission registers the account, then a code
 * entry that confirms it or asks for another code. A press goes through a guard method (submit,
 * confirmCode, resendCode), which hands a coroutine to start. The coroutines share action_,
 * codeError_, countdown_ and registration_, and refresh copies that state into the widgets present
 * at the time. After an await they check alive before touching the screen, which may be gone by
 * then.
 */
#include "auth/browser/telegram_sign_up_screen.h"

#include <algorithm>

#include "auth/browser/browser_session.h"
#include "auth/browser/browser_texts.h"
#include "auth/browser/google_link_screen.h"
#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/email/code_rejection.h"
#include "auth/email/email_auth_api.h"
#include "platform/text/text.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/toast.h"

namespace qv {

TelegramSignUpScreen::TelegramSignUpScreen(state::ProviderContainer& container, AuthNavigation nav,
                                           std::string session, std::optional<std::string> suggestedUsername)
    : EmailScreenBase(container, std::move(nav), "TelegramSignUpScreen"),
      session_(std::move(session)),
      form_(suggestedUsername, true) {
  action_.changed = [this] { refresh(); };
}

TelegramSignUpScreen::~TelegramSignUpScreen() {
  // Cleared before the rest of the teardown, so a late change of action_ can't call refresh on
  // widgets being dropped.
  action_.changed = nullptr;
  dropContent();
  form_.drop();
  disposeResendCountdown(countdown_);
}

void TelegramSignUpScreen::buildContent(Gtk::Box& page) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  scaffoldWithBack(page, *column);
  steps_ = Gtk::manage(new StepCrossFade());
  column->pack_start(*steps_, Gtk::PACK_SHRINK);
  // These may still point into an earlier build of the page; refresh tests continue_ and block_
  // for null, so they are emptied before the new step sets its own.
  continue_ = nullptr;
  block_ = nullptr;
  chip_ = nullptr;
  errorSlot_ = nullptr;
  form_.drop();
  // The StepCrossFade is new and has no key yet, so this step appears without a fade, also when
  // the page is rebuilt at step 2.
  steps_->showStep(step(), *(step() == 1 ? buildDetailsStep() : buildCodeStep()));
  refresh();
}

void TelegramSignUpScreen::stepHeader(Gtk::Box& step, Gtk::Widget* tile, int number, const std::string& title) {
  const BrowserTexts& bt = browserTexts.pick(appL());
  tile->set_halign(Gtk::ALIGN_CENTER);
  step.pack_start(*tile, Gtk::PACK_SHRINK);
  caption_ = upperCased(stepCaption(bt, number, 2));
  auto* caption = Gtk::manage(new MonoCaption(stepCaption(bt, number, 2)));
  caption->set_halign(Gtk::ALIGN_CENTER);
  step.pack_start(*caption, Gtk::PACK_SHRINK);
  step.pack_start(*Gtk::manage(new AuthTitle(title)), Gtk::PACK_SHRINK);
}

Gtk::Widget* TelegramSignUpScreen::buildDetailsStep() {
  const BrowserTexts& bt = browserTexts.pick(appL());
  auto* step = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  stepHeader(*step, Gtk::manage(new ProviderBadgeTile(brandIconPath(BrandIcon::telegram))), 1,
             std::string(bt.finishTitle));
  step->pack_start(*Gtk::manage(new AuthSubtitle(std::string(bt.telegramSignUpSubtitle))), Gtk::PACK_SHRINK);
  form_.build(*step, {.texts = &appL(),
                      .browser = &bt,
                      .siteUrl = container().read(apiEndpointProvider).siteUrl,
                      .submit = [this] { submit(); },
                      .changed = [this] { refresh(); }});
  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  step->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  // The new slot is empty, so the record of what is shown is emptied too; an error still held in
  // action_ then differs from it and refresh draws it again.
  shownError_.reset();
  // Built without an action; refresh gives it one as long as nothing is running.
  continue_ = Gtk::manage(new AuthPrimaryButton(std::string(bt.continueButton), nullptr));
  step->pack_start(*continue_, Gtk::PACK_SHRINK);
  return step;
}

Gtk::Widget* TelegramSignUpScreen::buildCodeStep() {
  const BrowserTexts& bt = browserTexts.pick(appL());
  auto* step = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  stepHeader(*step, Gtk::manage(new GlowCard("mark_email_unread", false)), 2, std::string(bt.confirmEmailTitle));
  step->pack_start(*Gtk::manage(new AuthSubtitle(std::string(bt.sentCodeTo))), Gtk::PACK_SHRINK);
  chip_ = Gtk::manage(new AuthEmailChip(sentTo_));
  chip_->set_halign(Gtk::ALIGN_CENTER);
  step->pack_start(*chip_, Gtk::PACK_SHRINK);
  block_ = Gtk::manage(new VerificationCodeBlock({.codeController = code_,
                                                  .countdown = &countdown_,
                                                  .busy = busy(),
                                                  .rejection = codeError_,
                                                  .onChanged =
                                                      [this](const std::string&) {
                                                        // Editing the code takes away the refusal shown for
                                                        // the previous one. Edits made by clearCode are
                                                        // skipped, as its callers set codeError_ and refresh
                                                        // themselves.
                                                        if (clearing_ || !codeError_) return;
                                                        codeError_.reset();
                                                        refresh();
                                                      },
                                                  .onSubmit = [this] { confirmCode(); },
                                                  .onResend = [this] { resendCode(); }}));
  step->pack_start(*block_, Gtk::PACK_SHRINK);
  return step;
}

void TelegramSignUpScreen::refresh() {
  if (!built() || !steps_) return;
  const bool isBusy = action_.busy;
  if (step() == 1 && continue_) {
    form_.refresh(isBusy);
    continue_->setBusy(isBusy);
    // An empty action while busy keeps a second press from reaching submit.
    continue_->setAction(isBusy ? std::function<void()>() : [this] { submit(); });
    // Redrawn only on a change, since refresh also runs for busy switches and form edits.
    if (action_.error != shownError_) {
      shownError_ = action_.error;
      showErrorLine(*errorSlot_, shownError_);
    }
  }
  if (block_) {
    block_->setBusy(isBusy);
    block_->setRejection(codeError_);
  }
}

void TelegramSignUpScreen::clearCode() {
  clearing_ = true;
  code_->set_text("");
  clearing_ = false;
}

void TelegramSignUpScreen::start(async::Future<void> work) {
  // Held in a member so the running work outlives the press handler that began it.
  work_ = std::move(work);
  track(*work_);
}

void TelegramSignUpScreen::submit() {
  if (action_.busy || step() != 1 || !built()) return;
  const bool admitted = form_.admit();
  // Runs before the early return, so that a form that was not admitted is brought up to date as
  // well.
  refresh();
  if (!admitted) return;
  start(runRegistration());
}

async::Future<void> TelegramSignUpScreen::runRegistration() {
  auto* c = &container();
  auto alive = this->alive();
  const AppL* texts = &appL();
  auto running = runBusyAction(
      action_, alive,
      [this, c, alive, email = form_.email(), password = form_.password(), referral = form_.referralCode(),
       session = session_, username = form_.username()]() -> async::Future<void> {
        auto obtaining = c->read(telegramOAuthServiceProvider.future());
        std::shared_ptr<TelegramOAuthService> telegram = co_await obtaining;
        auto registering = telegram->registerWithTelegram(email, password, referral, session, username);
        TelegramRegistration registration = co_await registering;
        // The account may be registered by now even if the screen has closed; only the step change
        // is skipped.
        if (!alive) co_return;
        // No autofill service on this desktop to hand the new credentials to.
        sentTo_ = registration.email;
        // Moves the registration away, so sentTo_ has to be taken from it first. buildCodeStep
        // reads sentTo_, and runConfirm needs the session kept here.
        registration_ = std::move(registration);
        startResendCountdown(countdown_, kFirstResendDelaySeconds);
        // The details step lives on until its fade ends and is then destroyed, so the pointers
        // into it are let go before the swap.
        continue_ = nullptr;
        errorSlot_ = nullptr;
        form_.drop();
        steps_->showStep(2, *buildCodeStep());
      },
      [texts](const ApiException& e) { return apiErrorMessage(*texts, e); });
  co_await running;
}

void TelegramSignUpScreen::confirmCode() {
  if (step() != 2 || action_.busy) return;
  std::string code(text::trim(code_->get_text().raw()));
  // An incomplete code is ignored silently; the length is counted after trimming, so surrounding
  // spaces don't matter.
  if (text::utf16Length(code) != VerificationCodeBlock::kCodeLength) return;
  start(runConfirm(std::move(code)));
}

// Sets action_.busy itself instead of using runBusyAction, because a refusal belongs at the code
// block and not in the details step's error slot. The old refusal is removed before the call, and
// busy is cleared on success and failure alike.
async::Future<void> TelegramSignUpScreen::runConfirm(std::string code) {
  auto alive = this->alive();
  action_.busy = true;
  codeError_.reset();
  refresh();
  std::optional<CodeRefusal> refusal;
  try {
    auto confirming = confirmTelegramSignUp(container(), code, registration_->session);
    co_await confirming;
  } catch (const ApiException& e) {
    refusal = CodeRefusal{e.kind(), e.message()};
  } catch (...) {
    // Not the service's answer: nothing to show.
  }
  if (!alive) co_return;
  if (refusal) {
    // The typed digits go only when the refusal means this code can't be used any more; otherwise
    // they stay for correction.
    if (rejectionEndsCode(classifyCodeRejection(refusal->kind, refusal->message).kind)) clearCode();
    codeError_ = std::move(refusal);
  }
  action_.busy = false;
  refresh();
}

void TelegramSignUpScreen::resendCode() {
  // No request goes out until the countdown has run down to 0.
  if (step() != 2 || action_.busy || countdown_.value() > 0) return;
  start(runResend());
}

async::Future<void> TelegramSignUpScreen::runResend() {
  auto alive = this->alive();
  auto* c = &container();
  auto toasts = maybeToastsOf(*this);
  const std::string resent(browserTexts.pick(appL()).codeResent);
  // Copied before the first await, because the request below reads it before alive is checked.
  const std::string address = sentTo_;
  std::optional<ResendCodeResponse> answer;
  std::optional<CodeRefusal> refusal;
  try {
    auto obtaining = obtainEmailAuthApi(*c);
    EmailAuthApi api = co_await obtaining;
    auto asking = api.resendCode(address);
    answer = co_await asking;
  } catch (const ApiException& e) {
    refusal = CodeRefusal{e.kind(), e.message()};
  } catch (...) {
    noteDropped("auth", "send the code again", std::current_exception());
  }
  if (!alive) co_return;
  if (refusal) {
    codeError_ = std::move(refusal);
    refresh();
    co_return;
  }
  // A failure that was only logged ends here, leaving the typed code and the countdown as they
  // were, so resending can be tried again.
  if (!answer) co_return;
  clearCode();
  codeError_.reset();
  // Keeps the service's wait between 0 and one day before narrowing it to int: 90000 becomes
  // 86400, and -5 becomes 0, which allows another resend at once.
  startResendCountdown(countdown_, static_cast<int>(std::clamp<std::int64_t>(answer->nextResendAvailableIn, 0, 24 * 3600)));
  refresh();
  if (toasts) showToast(*toasts, resent, {.tone = QuToastTone::neutral});
}

}  // namespace qv
