/*
 * Draws the account deletion flow and drives its requests. Each load of the preview goes through
 * loadDeletionPreview, and DeletionPreviewView turns the result into a scheduled, blocked or
 * deletable page whose buttons call back into the screen. Service actions pass through
 * runDeletionStep, which either shows a failure on the current step or sends the flow back to a
 * fresh preview. Handlers change the screen's fields first and then call render() to swap views or
 * refresh() to update the view in place. Every coroutine checks its alive handle after a wait
 * before it touches the screen again.
 */
#include "features/account/screens/delete_account_screen.h"

#include <utility>

#include "auth/controls/auth_notices.h"
#include "auth/session/session_controller.h"
#include "features/account/screens/account_screen_texts.h"
#include "features/account/security/account_security_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/cards.h"
#include "ui/kit/spinner.h"

namespace qv {
namespace {

// The service refusals after which the preview must be read again.
bool restartsDeletion(const std::exception_ptr& failure) {
  // Errors that void the flow itself count whatever their code is, so they are tested before the
  // code is looked up.
  if (isFlowRestartError(failure)) return true;
  const auto code = accountSecurityCodeOf(failure);
  // The prefix test covers the whole family of blocking codes: "deletion_blocked_staff" and
  // "deletion_blocked_withdrawal" both match at position 0. A code such as "resend_cooldown"
  // matches nothing here, so its error stays on the current step. A failure without a code gives
  // false.
  return code && (*code == "balance_ack_required" || *code == "deletion_already_scheduled" ||
                  *code == "password_required" || code->rfind("deletion_blocked", 0) == 0);
}

// Wraps the bare code in a made-up error so that the preview's reasons use the same wording as a
// real refusal by the service. A code without a text gives an empty string.
std::string codeText(const AppL& texts, const char* code) {
  return accountSecurityCodeText(texts, AccountSecurityError("", 400, code)).value_or("");
}

// The date is optional in the preview, so there are two texts: one without a date, and one whose
// "{date}" is filled in.
std::string scheduledText(const AppL& texts, const std::optional<ApiTime>& notBefore) {
  const AccountScreenTexts& t = accountScreenTexts.pick(texts);
  if (!notBefore) return std::string(t.scheduledText);
  return fillIn(t.scheduledTextWithDate, "{date}", accountDateText(texts, *notBefore));
}

// Returns its argument so that the margin can be set inside a pack_start call.
Gtk::Widget* spaced(Gtk::Widget* widget, int top) {
  widget->set_margin_top(top);
  return widget;
}

// The header and the bullet rows bring their own space below; the other pieces of the column
// take the same 12 px so that no gap is counted twice.
Gtk::Widget* spacedBelow(Gtk::Widget* widget) {
  widget->set_margin_bottom(12);
  return widget;
}

}  // namespace

// Builds one of three layouts, tested in the order scheduled, blocked, deletable. The first two
// return early and leave the pointers of the other layouts null, so update() must test each
// control before using it. The preview is copied into the view, which therefore does not depend on
// the screen's own preview_, reset at every reload.
DeletionPreviewView::DeletionPreviewView(const AppL& texts, const DeletionPreview& preview, bool acknowledged,
                                         bool busy, std::optional<std::string> error,
                                         std::optional<std::string> notice, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), preview_(preview), actions_(std::move(actions)) {
  set_name("DeletionPreviewView");
  const AccountScreenTexts& t = accountScreenTexts.pick(texts);
  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));

  // Tested before the blockers, so an account whose deletion is already scheduled can still cancel
  // it even if one of the blocking flags is set too.
  if (preview.isScheduled) {
    header_ = Gtk::manage(new AccountStepHeader(
        texts, {.icon = "schedule", .title = std::string(t.scheduledTitle), .text = scheduledText(texts, preview.scheduledNotBefore)}));
    pack_start(*header_, Gtk::PACK_SHRINK);
    pack_start(*errorSlot_, Gtk::PACK_SHRINK);
    // Created without an action; the update() call below supplies it, so the rule for when the
    // button works stands in one place.
    cancel_ = Gtk::manage(new AuthPrimaryButton(std::string(t.cancelDeletion), nullptr, busy));
    pack_start(*spacedBelow(cancel_), Gtk::PACK_SHRINK);
    pack_start(*Gtk::manage(new AuthSubtitle(std::string(t.scheduledNote))), Gtk::PACK_SHRINK);
    update(acknowledged, busy, std::move(error));
    show_all_children();
    return;
  }

  // Several reasons can hold at once, and each flag is enough to block the deletion even when the
  // mode is not blocked.
  std::vector<std::string> blockers;
  if (preview.passwordRequired) blockers.push_back(codeText(texts, "password_required"));
  if (preview.staff) blockers.push_back(codeText(texts, "deletion_blocked_staff"));
  if (preview.withdrawalPending) blockers.push_back(codeText(texts, "deletion_blocked_withdrawal"));
  // A blocked mode with no flag set also ends here and leaves the reasons empty, so the header
  // falls back to the generic text.
  if (preview.mode == DeletionMode::blocked || !blockers.empty()) {
    std::string reasons;
    // Joins the reasons with a blank line between them and none in front: two reasons A and B
    // become "A\n\nB".
    for (const auto& b : blockers) reasons += (reasons.empty() ? "" : "\n\n") + b;
    header_ = Gtk::manage(new AccountStepHeader(
        texts, {.icon = "block", .title = std::string(t.blockedTitle), .text = reasons.empty() ? std::string(t.generic) : reasons}));
    pack_start(*header_, Gtk::PACK_SHRINK);
    show_all_children();
    return;
  }

  const bool deferred = preview.mode == DeletionMode::deferred;
  std::string text = std::string(t.immediateText);
  if (deferred) {
    // The latest end date counts because the account goes only after its last blocking
    // subscription. When there is no date to name, the text without one is used.
    const auto end = latestSubscriptionEnd(preview.blockingSubscriptions);
    text = end ? fillIn(t.deferredTextWithDate, "{date}", accountDateText(texts, *end)) : std::string(t.deferredTextTraffic);
  }
  header_ = Gtk::manage(new AccountStepHeader(texts, {.icon = deferred ? "schedule" : "delete_forever",
                                                      .title = std::string(t.deleteTitle),
                                                      .text = std::move(text),
                                                      .danger = true}));
  pack_start(*header_, Gtk::PACK_SHRINK);
  if (notice) {
    pack_start(*spacedBelow(Gtk::manage(new SuccessNotice(*notice))), Gtk::PACK_SHRINK);
    noticeShown_ = true;
  }
  // A deferred deletion may come with an empty list; the card is then left out rather than drawn
  // empty.
  if (deferred && !preview.blockingSubscriptions.empty()) {
    auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    for (const auto& s : preview.blockingSubscriptions) {
      auto* row = Gtk::manage(new SubscriptionEndRow(texts, s));
      rows_.push_back(row);
      list->pack_start(*row, Gtk::PACK_SHRINK);
    }
    pack_start(*spacedBelow(Gtk::manage(new SurfaceCard(*list, {.insetH = 16, .insetV = 8}))), Gtk::PACK_SHRINK);
    pack_start(*Gtk::manage(new AccountBulletRow("autorenew", std::string(t.untilThen))), Gtk::PACK_SHRINK);
  }
  pack_start(*Gtk::manage(new AccountBulletRow("receipt_long", std::string(deferred ? t.thenGoes : t.goesWithIt))),
             Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new AccountBulletRow("redeem", std::string(t.noNewTrial))), Gtk::PACK_SHRINK);
  if (preview.linkedTelegram) {
    pack_start(*Gtk::manage(new AccountBulletRow("send", std::string(t.telegramStays))), Gtk::PACK_SHRINK);
  }
  // The box exists only when a balance would be lost. Without it acknowledge_ stays null and
  // Continue needs no tick.
  if (preview.balanceForfeited) {
    acknowledge_ = Gtk::manage(new Gtk::CheckButton());
    acknowledge_->set_name("BalanceAcknowledgement");
    acknowledge_->add(*Gtk::manage(new PaletteLabel(std::string(t.balanceAcknowledge), {.size = 13.5, .weight = 500})));
    // updating_ is set while update() writes the box. Without that guard, set_active() would emit
    // toggled, and the callback would lead through the screen's refresh() back into update().
    toggled_ = acknowledge_->signal_toggled().connect([this] {
      if (updating_ || !actions_.acknowledgementChanged) return;
      // An inconsistent (undetermined) box counts as not ticked.
      actions_.acknowledgementChanged(acknowledge_->get_active() && !acknowledge_->get_inconsistent());
    });
    const std::string message = std::string(t.balanceLostYouHave) + formatRubles(preview.balance) +
                                std::string(t.balanceLostAnd) + formatRubles(preview.bonusBalance) +
                                std::string(t.balanceLostEnd);
    pack_start(*spacedBelow(Gtk::manage(new NoticeCard(&AppPalette::warning, "account_balance_wallet", message,
                                                       {.title = std::string(t.balanceLostTitle),
                                                        .extraChildren = {acknowledge_},
                                                        .prominent = true}))),
               Gtk::PACK_SHRINK);
  }
  pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  continue_ = Gtk::manage(new BusyPrimaryButton(std::string(t.continueLabel), busy, nullptr));
  pack_start(*spacedBelow(spaced(continue_, 4)), Gtk::PACK_SHRINK);
  keep_ = Gtk::manage(new AuthTextLink(std::string(t.keepAccount), &AppPalette::textSecondary, [this] {
    if (actions_.keepAccount) actions_.keepAccount();
  }));
  keep_->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*keep_, Gtk::PACK_SHRINK);
  update(acknowledged, busy, std::move(error));
  show_all_children();
}

// The toggled handler captures this, and the check button is destroyed later, with the Gtk::Box
// base. Disconnecting first keeps a late signal from reaching members that are already gone.
DeletionPreviewView::~DeletionPreviewView() { toggled_.disconnect(); }

// Brings the controls in line with the screen's state without rebuilding the view. It is called at
// the end of the constructor for the layouts that have buttons, and later from the screen's
// refresh().
void DeletionPreviewView::update(bool acknowledged, bool busy, std::optional<std::string> error) {
  updating_ = true;
  if (acknowledge_) {
    acknowledge_->set_active(acknowledged);
    acknowledge_->set_sensitive(!busy);
  }
  updating_ = false;
  if (continue_) {
    continue_->setBusy(busy);
    // With no balance at stake Continue works at once. With one, acknowledged == false gives the
    // button a null action, and ticking the box brings the action back through the screen's
    // refresh().
    const bool allowed = !preview_.balanceForfeited || acknowledged;
    continue_->setAction(allowed ? std::function<void()>([this] {
      if (actions_.continueDeletion) actions_.continueDeletion();
    })
                                 : nullptr);
  }
  if (cancel_) {
    cancel_->setBusy(busy);
    // While a request runs the action is empty, so a second press cannot send another
    // cancellation.
    cancel_->setAction(busy ? std::function<void()>() : [this] {
      if (actions_.cancelDeletion) actions_.cancelDeletion();
    });
  }
  showError(std::move(error));
}

void DeletionPreviewView::showError(std::optional<std::string> error) {
  // Refreshes are frequent, since each keystroke in the code field causes one on its step; an
  // unchanged error keeps its banner instead of being rebuilt. Both sides start as nullopt, so a
  // first call without an error does nothing.
  if (error == shownError_) return;
  shownError_ = std::move(error);
  // get_children() returns a separate list, so removing widgets inside the loop is fine. The
  // banners are managed, and removal from their container lets them go.
  for (auto* child : errorSlot_->get_children()) errorSlot_->remove(*child);
  if (shownError_) {
    auto* banner = Gtk::manage(new AuthErrorBanner(*shownError_));
    errorSlot_->pack_start(*spacedBelow(banner), Gtk::PACK_SHRINK);
    // The constructor's show_all_children() covers only the widgets present at that time; a banner
    // added later has to be shown here.
    banner->show_all();
  }
}

DeleteAccountScreen::DeleteAccountScreen(state::ProviderContainer& container, AuthNavigation nav)
    : AccountFlowScreen(container, std::move(nav), "DeleteAccountScreen") {
  keep(loadDeletionPreview(std::nullopt));
}

// The content goes first because the code block was given a pointer to countdown_ and its
// callbacks capture this. The countdown is disposed of only after that.
DeleteAccountScreen::~DeleteAccountScreen() {
  dropContent();
  disposeResendCountdown(countdown_);
}

void DeleteAccountScreen::buildContent(Gtk::Box& page) {
  buildSteppedFrame(page, std::string(accountScreenTexts.pick(appL()).deleteTitle));
}

// Gives each view its own number: 0 loading, 1 preview, 2 load error, 3 password, 4 code. A new
// view in buildView() needs a new number here, and the tests must keep the same order in both: a
// loaded preview comes before a load error.
int DeleteAccountScreen::viewKey() const {
  switch (step_) {
    case Step::preview:
      return preview_ ? 1 : loadError_ ? 2 : 0;
    case Step::password:
      return 3;
    case Step::code:
      return 4;
  }
  return 0;
}

Gtk::Widget* DeleteAccountScreen::buildView() {
  // These pointers refer to widgets of the view being replaced. refresh() uses whichever are not
  // null, so all are cleared before a branch sets its own.
  previewView_ = nullptr;
  errorView_ = nullptr;
  stepHeader_ = nullptr;
  passwordBlock_ = nullptr;
  codeBlock_ = nullptr;
  confirm_ = nullptr;
  if (step_ == Step::password) return buildPasswordView();
  if (step_ == Step::code) return buildCodeView();
  if (preview_) {
    previewView_ = Gtk::manage(new DeletionPreviewView(
        appL(), *preview_, acknowledged_, busy_, errorText(), notice_,
        {.acknowledgementChanged =
             [this](bool on) {
               acknowledged_ = on;
               refresh();
             },
         .continueDeletion =
             [this] {
               step_ = Step::password;
               // The error and the notice belong to the preview page and must not follow the user
               // to the password step. acknowledged_ is kept, because confirmStep() sends it at
               // the end.
               error_ = nullptr;
               notice_.reset();
               render();
             },
         .cancelDeletion = [this] { cancelStep(); },
         .keepAccount = [this] { navigation().popRoute(); }}));
    return previewView_;
  }
  if (loadError_) {
    errorView_ = Gtk::manage(new ErrorRetryView(
        loadError_, {.retry = [this] { keep(loadDeletionPreview(std::nullopt)); },
                     .message = accountErrorText(appL(), loadError_)}));
    errorView_->set_margin_top(48);
    return errorView_;
  }
  // Reached while neither a preview nor a load error is there, the state loadDeletionPreview()
  // sets up before it waits.
  auto* spinner = Gtk::manage(new Spinner(28, 2.5));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_margin_top(96);
  return spinner;
}

Gtk::Widget* DeleteAccountScreen::buildPasswordView() {
  const AccountScreenTexts& t = accountScreenTexts.pick(appL());
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  // The numbering covers the password and the code, 1 of 2 and 2 of 2; the preview before them
  // carries no step number.
  stepHeader_ = Gtk::manage(new AccountStepHeader(appL(), {.icon = "lock",
                                                           .title = std::string(t.deleteTitle),
                                                           .text = fillIn(t.passwordText, "{email}", userEmail()),
                                                           .stepNumber = 1,
                                                           .stepCount = 2,
                                                           .danger = true}));
  view->pack_start(*stepHeader_, Gtk::PACK_SHRINK);
  passwordBlock_ = Gtk::manage(
      new CurrentPasswordBlock(password_, busy_, errorText(), [this] { startStep(); }, std::string(t.continueLabel)));
  view->pack_start(*passwordBlock_, Gtk::PACK_SHRINK);
  return view;
}

Gtk::Widget* DeleteAccountScreen::buildCodeView() {
  const AccountScreenTexts& t = accountScreenTexts.pick(appL());
  // preview_ is still the one the user agreed to, since moving on to the later steps does not
  // reset it. It decides whether the texts speak of scheduling or of deleting at once.
  const bool deferred = preview_ && preview_->mode == DeletionMode::deferred;
  auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  Gtk::Widget* chip = codeSentTo_ ? Gtk::manage(new AuthEmailChip(*codeSentTo_)) : nullptr;
  stepHeader_ = Gtk::manage(new AccountStepHeader(
      appL(), {.icon = "mark_email_unread",
               .title = std::string(t.codeTitle),
               .text = std::string(deferred ? t.codeTextDeferred : t.codeTextImmediate),
               .stepNumber = 2,
               .stepCount = 2,
               .danger = true,
               .extra = chip}));
  view->pack_start(*stepHeader_, Gtk::PACK_SHRINK);
  // Made without an action; refresh() sets one when the code is complete and no request is
  // running.
  confirm_ = Gtk::manage(new BusyPrimaryButton(std::string(deferred ? t.scheduleDeletion : t.deleteForGood), busy_, nullptr));
  codeBlock_ = Gtk::manage(new VerificationCodeBlock({.codeController = code_,
                                                      .countdown = &countdown_,
                                                      .busy = busy_,
                                                      .errorText = errorText(),
                                                      .errorHighlight = isWrongCodeError(error_),
                                                      .confirmButton = confirm_,
                                                      .onChanged =
                                                          [this](const std::string&) {
                                                            // Typing withdraws the old error, and the refresh
                                                            // that follows also re-evaluates the confirm button
                                                            // for the new length of the code.
                                                            if (error_) error_ = nullptr;
                                                            refresh();
                                                          },
                                                      .onSubmit = [this] { confirmStep(); },
                                                      .onResend = [this] { resendStep(); }}));
  view->pack_start(*codeBlock_, Gtk::PACK_SHRINK);
  return view;
}

void DeleteAccountScreen::refresh() {
  if (!built()) return;
  const auto text = errorText();
  if (previewView_) previewView_->update(acknowledged_, busy_, text);
  if (passwordBlock_) {
    passwordBlock_->setBusy(busy_);
    passwordBlock_->setError(text);
  }
  if (codeBlock_) {
    codeBlock_->setBusy(busy_);
    codeBlock_->setError(text, isWrongCodeError(error_));
  }
  if (confirm_) {
    confirm_->setBusy(busy_);
    // Glib::ustring counts characters, not bytes, so the comparison is with the number of
    // characters entered.
    const bool full = code_->get_text().length() == static_cast<Glib::ustring::size_type>(VerificationCodeBlock::kCodeLength);
    confirm_->setAction(full && !busy_ ? std::function<void()>([this] { confirmStep(); }) : nullptr);
  }
}

// Reads the preview anew and shows the spinner meanwhile. The notice is stored only together with
// a loaded preview, so it appears above the data it explains.
async::Future<void> DeleteAccountScreen::loadDeletionPreview(std::optional<std::string> notice) {
  // Each load takes the next number, and a load whose number is no longer current drops its
  // result. If load 1 is still waiting when a retry starts load 2, loadSerial_ is 2 and the late
  // answer of load 1 is ignored, whether it succeeded or failed.
  const std::uint64_t serial = ++loadSerial_;
  loadError_ = nullptr;
  preview_.reset();
  render();
  const async::AliveHandle alive = this->alive();
  state::ProviderContainer* c = &container();
  std::optional<DeletionPreview> loaded;
  std::exception_ptr failure;
  try {
    auto building = c->read(accountSecurityApiProvider.future());
    std::shared_ptr<AccountSecurityApi> api = co_await building;
    auto fetching = api->fetchDeletionPreview();
    loaded = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  // alive must be tested first: loadSerial_ is a member and may not be read once the screen is
  // gone.
  if (!alive || serial != loadSerial_) co_return;
  if (failure) {
    loadError_ = failure;
  } else {
    preview_ = std::move(loaded);
    notice_ = std::move(notice);
  }
  render();
}

// The common path for start, resend, confirm and cancel. The callback sorts failures: those that
// make the preview out of date restart the flow, the others stay on the step as error_.
async::Future<void> DeleteAccountScreen::runDeletionStep(StepAction action) {
  auto running = runAccountStep(std::move(action), [this](std::exception_ptr failure) {
    if (restartsDeletion(failure)) {
      restartDeletion(accountErrorText(texts(), failure));
      return;
    }
    // A wrong code is cleared for the next try. error_ is set last, so a change callback from this
    // clearing, which resets error_, cannot wipe the new error.
    if (isWrongCodeError(failure)) code_->set_text("");
    if (accountSecurityCodeOf(failure) == "resend_cooldown") {
      // The countdown takes the wait named by the failure, or 60 if it names none. The error is
      // still shown as well.
      startResendCountdown(countdown_, static_cast<int>(retryAfterOf(failure).value_or(60)));
    }
    error_ = failure;
  });
  co_await running;
}

// Returns to the first step with nothing carried over: token, address, both inputs, countdown and
// the balance tick, which has to be given again for the new figures. The load comes last because
// it renders at once and must find step_ already on preview.
void DeleteAccountScreen::restartDeletion(std::string notice) {
  flowToken_.reset();
  codeSentTo_.reset();
  code_->set_text("");
  password_->set_text("");
  stopResendCountdown(countdown_);
  acknowledged_ = false;
  step_ = Step::preview;
  error_ = nullptr;
  keep(loadDeletionPreview(std::move(notice)));
}

void DeleteAccountScreen::startStep() {
  const std::string password = password_->get_text();
  const async::AliveHandle alive = this->alive();
  // The coroutine holds its own reference to the buffer, so the password can be wiped after the
  // answer even if the screen has been closed in the meantime.
  Glib::RefPtr<Gtk::EntryBuffer> field = password_;
  // api is taken by value, so the coroutine shares its ownership across the wait. The captures
  // live in the lambda object, not in the coroutine's frame, so that object has to outlast the
  // run.
  keep(runDeletionStep([this, password, alive, field](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto starting = api->startAccountDeletion(password);
    SecurityFlowStep answer = co_await starting;
    field->set_text("");
    if (!alive) co_return;
    flowToken_ = answer.flowToken;
    codeSentTo_ = answer.codeSentTo;
    // Any code typed earlier is dropped, as it does not belong to the flow that has just begun.
    code_->set_text("");
    startResendCountdown(countdown_, static_cast<int>(answer.resendAvailableIn));
    step_ = Step::code;
    render();
  }));
}

void DeleteAccountScreen::resendStep() {
  keep(runDeletionStep(resendCodeAction(flowToken_.value_or(""), [](AccountSecurityApi& api, const std::string& token) {
    return api.resendDeletionCode(token);
  })));
}

void DeleteAccountScreen::confirmStep() {
  // Token, code and tick are copied before the request starts, so edits made while it is being
  // prepared do not change what is sent.
  const std::string token = flowToken_.value_or("");
  const std::string code = code_->get_text();
  const bool acknowledged = acknowledged_;
  const async::AliveHandle alive = this->alive();
  state::ProviderContainer* c = &container();
  keep(runDeletionStep([this, token, code, acknowledged, alive, c](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto confirming = api->confirmAccountDeletion(acknowledged, code, token);
    const DeletionOutcome outcome = co_await confirming;
    if (!alive) co_return;
    // The token is dropped as soon as the confirmation has been answered, for both outcomes.
    flowToken_.reset();
    auto session = c->read(sessionProvider.notifier());
    if (outcome == DeletionOutcome::deletedNow) {
      // The session's end takes this screen away: nothing here is touched after it.
      auto finishing = session->finishAccountDeletion();
      co_await finishing;
      co_return;
    }
    // For a scheduled deletion the account lives on, so the user record is read again before the
    // toast is shown and the screen closes. The wait may outlast the screen, hence the second
    // alive check.
    auto refreshing = session->refreshCurrentUser();
    co_await refreshing;
    if (!alive) co_return;
    showToastText(std::string(accountScreenTexts.pick(appL()).deletionScheduled), QuToastTone::success);
    navigation().popRoute();
  }));
}

// Runs from the scheduled preview and needs neither password nor code. The toast and the return to
// the previous screen come after both the cancellation and the renewed user record; if either
// throws, they are skipped and the failure goes to the callback in runDeletionStep().
void DeleteAccountScreen::cancelStep() {
  const async::AliveHandle alive = this->alive();
  state::ProviderContainer* c = &container();
  keep(runDeletionStep([this, alive, c](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto cancelling = cancelScheduledDeletion(api);
    co_await cancelling;
    if (!alive) co_return;
    auto refreshing = c->read(sessionProvider.notifier())->refreshCurrentUser();
    co_await refreshing;
    if (!alive) co_return;
    showToastText(std::string(accountScreenTexts.pick(appL()).deletionCancelled), QuToastTone::success);
    navigation().popRoute();
  }));
}

}  // namespace qv
