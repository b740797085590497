/*
 * Runs a balance top-up from the amount to the opened payment page. The sheet keeps the amount
 * only as text in text_: typing, the preset chips, the session and the wallet all lead to
 * redraw(), which parses that text and derives the labels, the selected chip and the pay action
 * from it. A press goes to topUpBalance, which copies what it needs out of the sheet, closes it
 * and hands over to payThroughBrowser. That coroutine asks for the payment system, creates the
 * payment and opens its link, using the window's overlay host for everything it shows.
 */
#include "features/billing/topup/balance_top_up_screen.h"

#include <string>

#include "auth/session/session_controller.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/billing/checkout/payment_system_chooser.h"
#include "features/billing/checkout/promo_code_expander.h"
#include "features/billing/payment_links/payment_link_policy.h"
#include "features/billing/payments/payments_api.h"
#include "features/billing/topup/top_up_amount.h"
#include "features/billing/topup/top_up_texts.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/idempotency.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// A session that has no value yet counts as not signed in.
bool signedIn(state::ProviderContainer& container) {
  const auto& session = container.read(sessionProvider);
  return session.hasValue() && session.value().kind() == AuthKind::signedIn;
}

// Does nothing when the window has gone or has no place for toasts, so callers need not check
// first.
void toastOver(const WidgetRef& root, const std::string& text, QuToastTone tone = QuToastTone::neutral) {
  Gtk::Widget* view = root.get();
  if (!view) return;
  if (auto toasts = maybeToastsOf(*view)) showToast(*toasts, text, {.tone = tone});
}

// What the press goes on to do after the sheet is gone: only the window is used from here on.
async::Future<void> payThroughBrowser(state::ProviderContainer* container, WidgetRef root, AppLanguage language,
                                      double amount) {
  // The language comes in as a value because the sheet, whose place in the window would tell it,
  // is already closed.
  const TopUpTexts& t = topUpTexts.pick(language);
  Gtk::Widget* view = root.get();
  if (!view) co_return;
  auto choosing = showPaymentSystemChooser(*view, *container, amount);
  const std::optional<PaymentSystemInfo> system = co_await choosing;
  if (!system) co_return;
  try {
    auto building = container->read(paymentsApiProvider.future());
    std::shared_ptr<PaymentsApi> api = co_await building;
    auto creating = api->createPayment(newIdempotencyKey(), system->id, PaymentPurpose::balance, amount);
    const CreatePaymentResponse response = co_await creating;
    // A link is opened only when the service says the payment was made: an answer that
    // failed tells why in its message, whatever link it carries.
    if (response.success && response.paymentUrl && !response.paymentUrl->empty()) {
      Gtk::Widget* still = root.get();
      // The answer may come after the window was closed or hidden; then no browser page is opened
      // and no toast is shown.
      if (!still || !root.shown()) co_return;
      auto opening = openPaymentLink(*still, *response.paymentUrl);
      const std::optional<std::string> error = co_await opening;
      // openPaymentLink gives back an error text or nothing, and nothing means the page was
      // opened.
      toastOver(root, error.value_or(std::string(t.paymentOpened)));
    } else {
      const bool hasMessage = response.message && !response.message->empty();
      toastOver(root, hasMessage ? *response.message : std::string(t.noPaymentLink));
    }
  } catch (const ApiException& e) {
    toastOver(root, apiErrorMessage(*appLFor(language), e), QuToastTone::failure);
  }
}

}  // namespace

BalanceTopUpScreen::BalanceTopUpScreen(state::ProviderContainer& container, ModalCloser<bool> close,
                                       AppLanguage language)
    : SheetScrollBody(std::vector<Gtk::Widget*>{}),
      container_(container),
      close_(std::move(close)),
      text_(Gtk::EntryBuffer::create(trimZeroCents(kDefaultTopUp))) {
  set_name("BalanceTopUpScreen");
  header_ = Gtk::manage(new SheetHeader(std::string(topUpTexts.pick(language).title), [this] { close_(std::nullopt); }));
  header_->set_margin_top(14);
  column().pack_start(*header_, Gtk::PACK_SHRINK);

  // Field and sheet share one buffer, so amount() sees each keystroke without asking the field.
  field_ = Gtk::manage(new TopUpAmountField(text_, "", [this] { redraw(); }));
  field_->set_margin_top(8);
  column().pack_start(*field_, Gtk::PACK_SHRINK);

  after_ = Gtk::manage(new PaletteLabel("", {.size = 12.5, .colour = &AppPalette::textMuted}));
  after_->set_name("AfterTopUp");
  after_->set_justify(Gtk::JUSTIFY_CENTER);
  after_->set_margin_top(10);
  column().pack_start(*after_, Gtk::PACK_SHRINK);

  auto* chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  chips->set_homogeneous(true);
  chips->set_margin_top(14);
  for (double value : kTopUpPresets) {
    auto* chip = Gtk::manage(new AmountPresetChip(value, false, [this, value] { choosePreset(value); }));
    presets_.push_back(chip);
    chips->pack_start(*chip, Gtk::PACK_EXPAND_WIDGET);
  }
  column().pack_start(*chips, Gtk::PACK_SHRINK);

  promo_ = Gtk::manage(new PromoCodeExpander(container_));
  promo_->set_margin_top(14);
  column().pack_start(*promo_, Gtk::PACK_SHRINK);

  // Made with no label and no action; the redraw() that ends the constructor fills in both.
  pay_ = Gtk::manage(new PrimaryButton("", {}));
  pay_->set_name("TopUpPay");
  pay_->set_margin_top(20);
  column().pack_start(*pay_, Gtk::PACK_SHRINK);

  // Subscribed only after every widget that redraw() touches exists. The subscriptions are
  // members, so they go with the sheet their callbacks point to.
  session_ = container_.listen(sessionProvider, [this](const auto&) { redraw(); });
  wallet_ = container_.listen(walletBalancesProvider, [this](const WalletBalances&) { redraw(); });
  show_all();
  redraw();
}

void BalanceTopUpScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  SheetScrollBody::on_hierarchy_changed(previousToplevel);
  // The language is looked up through the widget's ancestors, which the constructor does not have
  // yet, so the labels are set again once the sheet is in a window.
  redraw();
}

double BalanceTopUpScreen::amount() const { return parseTopUpAmount(text_->get_text().raw()); }

void BalanceTopUpScreen::choosePreset(double value) {
  text_->set_text(trimZeroCents(value));
  // -1 puts the cursor after the last character, so that typing goes on from the preset's text.
  field_->entry().set_position(-1);
  redraw();
}

void BalanceTopUpScreen::redraw() {
  const TopUpTexts& t = topUpTexts.pick(findAppLOf(*this));
  const double a = amount();
  field_->setLabel(std::string(t.amountLabel));
  // Without a signed-in user there is no balance to add to, so the line stays empty while the
  // button still works.
  if (a > 0 && signedIn(container_)) {
    const double balance = container_.read(walletBalancesProvider).balance;
    after_->setText(std::string(t.afterTopUpBefore) + formatMoney(balance + a) + std::string(t.rouble));
  } else {
    after_->setText("");
  }
  // Compares amounts, not texts: "809,00" also selects the 809 chip.
  for (AmountPresetChip* chip : presets_) chip->setSelected(a == chip->value());
  if (a > 0) {
    pay_->setLabel(std::string(t.payBefore) + formatMoneyShort(a) + std::string(t.rouble));
    // The action reads the amount when pressed, so it need not be replaced as the amount changes.
    if (!pay_->hasAction()) pay_->setAction([this] { topUpBalance(*this); });
  } else {
    pay_->setLabel(std::string(t.enterAmount));
    if (pay_->hasAction()) pay_->setAction({});
  }
}

// Reads everything it needs from the sheet before closing it; keep new reads of the sheet above
// close(true).
void topUpBalance(BalanceTopUpScreen& sheet) {
  const double amount = sheet.amount();
  if (amount <= 0) return;
  OverlayHost* root = rootOverlayOf(sheet);
  if (!root) return;
  const AppLanguage language = appLanguageOf(appLOf(sheet));
  // The work goes on using the container after the sheet is gone, so the container must outlive
  // it.
  state::ProviderContainer* container = &sheet.container_;
  const WidgetRef rootRef(*root);
  // The sheet goes before the choice, so that a second press of it cannot start another.
  // Without animations it may be gone at once: nothing of it is used after this.
  ModalCloser<bool> close = sheet.close_;
  auto onWork = sheet.onWork;
  close(true);
  // The coroutine takes its parameters by value and so keeps its own copies across each wait.
  auto work = payThroughBrowser(container, rootRef, language, amount);
  if (onWork) {
    onWork(work);
  } else {
    work.detach();
  }
}

// The future gives true after a press of Pay and no value when the header's close button is used.
async::Future<std::optional<bool>> showBalanceTopUp(const Gtk::Widget& context, state::ProviderContainer& container) {
  const AppLanguage language = appLanguageOf(appLOf(context));
  return showAppSheet<bool>(context, [&container, language](ModalCloser<bool> close) -> Gtk::Widget* {
    return Gtk::manage(new BalanceTopUpScreen(container, std::move(close), language));
  });
}

}  // namespace qv
