/*
 * Builds the bonus transfer sheet and runs its request. Edits, "All", session changes and the busy
 * switch all end in rebuild(), which works out the error line, the summary and the button's action
 * afresh from the field's text. A press goes through submitBonusTransfer(), which locks the sheet
 * and starts the transfer() coroutine; that either closes the sheet with an amount or leaves a
 * failure and unlocks it. The coroutine may outlive the sheet, so it holds the container, the key
 * and an alive handle itself and tests the handle before touching the sheet.
 */
#include "features/account/bonuses/bonus_transfer_sheet.h"

#include <utility>

#include "auth/session/session_controller.h"
#include "features/account/bonuses/bonus_texts.h"
#include "features/account/referrals/referrals_api.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/account/withdrawals/withdrawals_api.h"
#include "features/billing/purchase/purchase_engine.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"

namespace qv {

namespace {

// The session may still be loading or have failed, so hasValue() has to be asked before value().
bool signedIn(state::ProviderContainer& container) {
  const auto& session = container.read(sessionProvider);
  return session.hasValue() && session.value().kind() == AuthKind::signedIn;
}

}  // namespace

BonusTransferSheet::BonusTransferSheet(state::ProviderContainer& container, double bonusBalance,
                                       ModalCloser<double> close, AppLanguage language)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      bonusBalance_(bonusBalance),
      close_(std::move(close)),
      language_(language) {
  set_name("BonusTransferSheet");
  const BonusTransferTexts& t = bonusTransferTexts.pick(language_);
  body_ = Gtk::manage(new SheetScrollBody(std::vector<Gtk::Widget*>{}));
  Gtk::Box& column = body_->column();

  // The cross closes with no amount, and does nothing while a request runs, even if the press gets
  // past the insensitive button.
  header_ = Gtk::manage(new SheetHeader(std::string(t.title), [this] {
    if (!busy_) close_(std::nullopt);
  }));
  header_->set_margin_top(14);
  column.pack_start(*header_, Gtk::PACK_SHRINK);

  auto* intro = Gtk::manage(new PaletteLabel(std::string(t.intro), {.size = 13.5, .lineHeight = 1.35,
                                                                     .colour = &AppPalette::textSecondary}));
  intro->set_xalign(0);
  intro->set_line_wrap(true);
  intro->set_margin_top(4);
  column.pack_start(*intro, Gtk::PACK_SHRINK);

  auto* trailing = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  trailing->pack_start(*Gtk::manage(new PaletteLabel(std::string(t.suffix), {.size = 15, .colour = &AppPalette::textMuted})),
                       Gtk::PACK_SHRINK);
  all_ = Gtk::manage(new AuthTextLink(std::string(t.all), &AppPalette::textPrimary, [this] { fillAll(); }));
  trailing->pack_start(*all_, Gtk::PACK_SHRINK);
  // The formatter looks only at the text an edit would give, so a character that does not fit
  // simply never appears. An edit also drops the last failure, which spoke of an earlier attempt.
  field_ = Gtk::manage(new AuthTextField(
      {.label = std::string(t.amount),
       .keyboardType = KeyboardType::number,
       .trailing = trailing,
       .onSubmit = [this] { submitBonusTransfer(*this); },
       .formatters = {[](const std::string&, const std::string& next) { return bonusAmountPrefix(next); }},
       .keyboardAction = KeyboardAction::done,
       .onChanged =
           [this](const std::string&) {
             failure_.reset();
             rebuild();
           }}));
  field_->setHelper(std::string(t.availableBefore) + formatMoney(bonusBalance_) + std::string(t.rouble));
  field_->set_margin_top(18);
  markAutofocus(field_->entry());
  column.pack_start(*field_, Gtk::PACK_SHRINK);

  summaryPlace_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column.pack_start(*summaryPlace_, Gtk::PACK_SHRINK);

  // Starts without an action; rebuild() gives it one once the amount is valid.
  submit_ = Gtk::manage(new PrimaryButton(std::string(t.submit), {}));
  submit_->set_name("BonusTransferSubmit");
  submit_->set_margin_top(20);
  column.pack_start(*submit_, Gtk::PACK_SHRINK);

  guard_ = Gtk::manage(new BusySheetGuard(*body_));
  pack_start(*guard_, Gtk::PACK_EXPAND_WIDGET);
  // Listened to only once the widgets stand, because the callback rebuilds them. The summary
  // depends on being signed in, so a change of session has to redraw it.
  session_ = container_.listen(sessionProvider, [this](const auto&) { rebuild(); });
  show_all();
  rebuild();
}

BonusTransferSheet::~BonusTransferSheet() {
  // From here on a request that resumes sees the sheet as gone. Dropping the listener next keeps a
  // session change from calling rebuild() on a sheet being destroyed.
  alive_.invalidate();
  session_ = {};
}

BonusAmountCheck BonusTransferSheet::check() const { return checkBonusAmount(field_->text(), bonusBalance_); }

std::optional<std::string> BonusTransferSheet::errorText() const {
  const BonusTransferTexts& t = bonusTransferTexts.pick(language_);
  switch (check().verdict) {
    case BonusAmountVerdict::insufficient: return std::string(t.insufficient);
    case BonusAmountVerdict::belowMinimum: return std::string(t.minimum);
    case BonusAmountVerdict::none:
    case BonusAmountVerdict::valid: break;
  }
  // A fault in the amount hides the last failure; an empty or valid amount lets it show.
  return failure_;
}

void BonusTransferSheet::fillAll() {
  if (busy_) return;
  // Set on the buffer, past the field's filter: the whole balance is taken as it stands.
  field_->controller()->set_text(trimZeroCents(bonusBalance_));
  // In GTK, -1 puts the cursor after the last character.
  field_->entry().set_position(-1);
  failure_.reset();
  rebuild();
}

void BonusTransferSheet::setBusy(bool busy) {
  busy_ = busy;
  guard_->setBusy(busy);
  rebuild();
}

void BonusTransferSheet::rebuild() {
  // The field's onChanged is wired before the button is made, so a call that early has nothing
  // complete to update.
  if (!submit_) return;
  const BonusTransferTexts& t = bonusTransferTexts.pick(language_);
  const BonusAmountCheck c = check();
  const bool valid = c.verdict == BonusAmountVerdict::valid;
  header_->closeButton().set_sensitive(!busy_);
  all_->set_sensitive(!busy_);
  field_->setEnabled(!busy_);
  field_->setErrorText(errorText());

  // The old rows are destroyed here, so the pointers to them are cleared at once; summary() and
  // summaryRows() would otherwise hand out dangling ones.
  for (Gtk::Widget* child : summaryPlace_->get_children()) gtk_widget_destroy(child->gobj());
  summary_ = nullptr;
  rows_.clear();
  // Signed out there is no wallet balance to add to, so the panel is left out. With bonuses of
  // 150.5, a balance of 250 and 20.5 typed, the rows show 130.00 left and a balance of 270.50.
  if (valid && signedIn(container_)) {
    const double amount = *c.amount;
    const double balance = container_.read(walletBalancesProvider).balance;
    auto* left = Gtk::manage(new SummaryRow({.label = std::string(t.available),
                                             .value = formatRubles(bonusBalance_ - amount),
                                             .note = formatMoney(bonusBalance_)}));
    auto* after = Gtk::manage(new SummaryRow({.label = std::string(t.balanceWillBeBefore) + formatMoney(balance + amount) +
                                                       std::string(t.rouble),
                                              .value = "+" + formatRubles(amount),
                                              .valueColour = PaletteColour(&AppPalette::success),
                                              .emphasised = true}));
    rows_ = {left, after};
    summary_ = Gtk::manage(new InfoPanel({left, Gtk::manage(new SummaryDivider()), after}));
    summary_->set_margin_top(16);
    summaryPlace_->pack_start(*summary_, Gtk::PACK_SHRINK);
    summaryPlace_->show_all();
  }

  submit_->setBusy(busy_);
  if (valid) {
    // The action holds only the sheet and reads the amount when pressed, so one set earlier stays
    // right while the amount changes from one valid value to another.
    if (!submit_->hasAction()) submit_->setAction([this] { submitBonusTransfer(*this); });
  } else if (submit_->hasAction()) {
    submit_->setAction({});
  }
}

void submitBonusTransfer(BonusTransferSheet& sheet) {
  // Checked again here because the field's submit key comes straight to this function, whether or
  // not the button has an action.
  const BonusAmountCheck c = sheet.check();
  if (sheet.busy_ || c.verdict != BonusAmountVerdict::valid) return;
  sheet.failure_.reset();
  // Locked before the request starts, so that a second press finds busy_ set and returns.
  sheet.setBusy(true);
  sheet.work_ = BonusTransferSheet::transfer(&sheet.container_, &sheet, sheet.alive_.handle(), sheet.key_,
                                             sheet.language_, *c.amount);
}

// Static, with the language, amount and shared key passed by value, so that nothing it needs after
// a wait lives in the sheet.
async::Future<void> BonusTransferSheet::transfer(state::ProviderContainer* container, BonusTransferSheet* sheet,
                                                 async::AliveHandle alive,
                                                 std::shared_ptr<IdempotencyKeyHolder<double>> key,
                                                 AppLanguage language, double amount) {
  try {
    auto building = container->read(referralsApiProvider.future());
    std::shared_ptr<ReferralsApi> api = co_await building;
    // The holder keeps the key together with its amount. It is emptied once the outcome is known,
    // so the next transfer gets a new key.
    auto converting = api->convertBonuses(idempotencyKeyFor(*key, amount), amount);
    const BonusConversion moved = co_await converting;
    *key = {};
    container->invalidate(referralStatsProvider);
    if (!alive) {
      // The bonuses moved with nobody left to tell: the figures that show them follow anyway.
      container->invalidate(withdrawalSummaryProvider);
      container->invalidate(withdrawalHistoryProvider);
      refreshWalletAfterPayment(*container);
      co_return;
    }
    // Done before close_(), after which the sheet may be gone and is not touched again.
    sheet->work_.reset();
    // An answer that names no amount, such as a converted amount of 0, closes the sheet with the
    // amount that was asked for.
    sheet->close_(moved.convertedAmount > 0 ? moved.convertedAmount : amount);
    co_return;
  } catch (const ApiException& e) {
    const bool ambiguous = isAmbiguousPurchaseError(e);
    // A clear refusal moved nothing, so its key is dropped. After an ambiguous error the key
    // stays, and a retry of the same amount is then recognised as the same transfer.
    if (!ambiguous) *key = {};
    if (ambiguous) {
      // The bonuses may have moved: every figure they touch is asked again, and so is the
      // subscription list the text tells the user to check.
      container->invalidate(referralStatsProvider);
      container->invalidate(withdrawalSummaryProvider);
      container->invalidate(withdrawalHistoryProvider);
      container->invalidate(subscriptionsProvider);
      refreshWalletAfterPayment(*container);
    }
    // The key and the providers are settled by now; what follows needs the sheet.
    if (!alive) co_return;
    sheet->failure_ = purchaseFailureText(*appLFor(language), e);
  } catch (...) {
    // Any other exception goes on into the future, but the sheet is unlocked first, or the user
    // could not close it.
    if (alive) sheet->setBusy(false);
    throw;
  }
  // Comes after failure_ is set, because the rebuild() inside it is what shows the failure.
  sheet->setBusy(false);
}

async::Future<std::optional<double>> showBonusTransferSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                             double bonusBalance) {
  const AppLanguage language = appLanguageOf(appLOf(context));
  // The balance and the language are copied into the builder, but the container is held by
  // reference and has to outlive the sheet.
  return showAppSheet<double>(context, [&container, bonusBalance, language](ModalCloser<double> close) -> Gtk::Widget* {
    return Gtk::manage(new BonusTransferSheet(container, bonusBalance, std::move(close), language));
  });
}

}  // namespace qv
