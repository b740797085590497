#pragma once
// The renew sheet: the user picks a period of the subscription's plan family (or, for a trial,
// a family to switch to), sees its price (the service's quote once it arrived, else the local
// estimate), may apply bonuses, and one button pays from the wallet or tops the balance up.
// Every trigger of a quote waits 200 ms; a plan is quoted once per epoch, and a discount coupon
// applied meanwhile starts a new epoch.
//
//   showRenewSheet(*card, container, subscription).detach();

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/checkout/promo_code_expander.h"
#include "features/billing/renewal/quote_progress_bar.h"
#include "features/billing/renewal/renew_rules.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

// The selected plan's figures: base price, the device surcharge, the discount, the total, the
// wallet summary, the full-price notice with "Refresh", and the bar while its quote is out.
class PriceBreakdownCard : public Gtk::Box {
 public:
  struct Figures {
    PricingPlan plan;
    std::optional<CalculatePriceResponse> quote;
    std::optional<std::int64_t> devicesCount;
    double localPrice = 0;
    std::optional<std::int64_t> lastDiscountPercent;
    double price = 0;
    double balance = 0;
    BonusSplit split;
    bool quoting = false;
    std::function<void()> onRefresh;  // none: no notice
  };
  PriceBreakdownCard(const RenewTexts& texts, Figures figures);
  const std::vector<SummaryRow*>& rows() const { return rows_; }
  DialogActionButton* refreshButton() { return refresh_; }
  QuoteProgressBar* progress() { return progress_; }
  PaymentSummary* summary() { return summary_; }

 private:
  std::vector<SummaryRow*> rows_;
  PaymentSummary* summary_ = nullptr;
  DialogActionButton* refresh_ = nullptr;
  QuoteProgressBar* progress_ = nullptr;
};

class RenewSheet : public Gtk::Box {
 public:
  // `close`: takes the sheet away (true once it renewed or opened a payment).
  RenewSheet(state::ProviderContainer& container, Subscription subscription, ModalCloser<bool> close);
  ~RenewSheet() override;

  // The steps, named as the sheet's rules name them.
  void selectRenewTariff(const Tariff& tariff);
  void selectPlan(const PricingPlan& plan);
  void scheduleRenewQuote();
  async::Future<void> quoteRenewPlan();
  void renewSubscription();

  const RenewSheetState& state() const { return state_; }
  const Subscription& subscription() const { return subscription_; }
  std::vector<Tariff> renewable() const;
  double selectedPrice() const;

  // What is on screen (rebuilt on the next idle after a change).
  SheetHeader* header() { return header_; }
  Gtk::Widget* messageCard() { return message_; }
  PaletteLabel* messageText() { return messageText_; }
  Spinner* messageSpinner() { return messageSpinner_; }
  NoteBox* limitNote() { return limitNote_; }
  NoteBox* trialNote() { return trialNote_; }
  const std::vector<OptionChip*>& chips() const { return chips_; }
  const std::vector<OptionRow*>& planRows() const { return planRows_; }
  PaletteLabel* caption() { return caption_; }
  PriceBreakdownCard* priceCard() { return priceCard_; }
  ApplyBonusesCard* bonuses() { return bonuses_; }
  PromoCodeExpander* promo() { return promo_; }
  PaletteLabel* errorLabel() { return error_; }
  PrimaryButton* payButton() { return pay_; }
  PaletteLabel* activeUntilLabel() { return activeUntil_; }
  BusySheetGuard* busyGuard() { return busyGuard_; }
  // A rebuild is waiting for the next idle.
  bool refreshPending() const { return refreshPending_; }
  // The last purchase run, for tests that wait for it to end.
  async::Future<void> lastPurchase() const { return purchase_; }

 private:
  const RenewTexts& texts() const;
  void scheduleRefresh();
  void refresh();
  void ensureSelection();
  void rebuildBody();
  void updateFooter();
  void onCouponApplied();
  void setBusy(bool busy);
  async::Future<void> runRenewal();

  state::ProviderContainer& container_;
  Subscription subscription_;
  ModalCloser<bool> close_;
  RenewSheetState state_;
  async::AliveToken alive_;
  async::Subscription tariffsWatch_, walletWatch_, epochWatch_;
  bool refreshPending_ = false;
  async::Future<void> purchase_ = async::makeReady();

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  SheetHeader* header_ = nullptr;
  Gtk::Widget* message_ = nullptr;
  PaletteLabel* messageText_ = nullptr;
  Spinner* messageSpinner_ = nullptr;
  SheetScrollBody* scroll_ = nullptr;
  Gtk::Box* choice_ = nullptr;  // rebuilt: notes, chips, caption, plan rows
  Gtk::Box* priceHolder_ = nullptr;
  NoteBox* limitNote_ = nullptr;
  NoteBox* trialNote_ = nullptr;
  std::vector<OptionChip*> chips_;
  std::vector<OptionRow*> planRows_;
  PaletteLabel* caption_ = nullptr;
  PriceBreakdownCard* priceCard_ = nullptr;
  ApplyBonusesCard* bonuses_ = nullptr;
  PromoCodeExpander* promo_ = nullptr;
  PaletteLabel* error_ = nullptr;
  PrimaryButton* pay_ = nullptr;
  PaletteLabel* activeUntil_ = nullptr;
  BusySheetGuard* busyGuard_ = nullptr;
};

// Opens the sheet over the window of `context` as the application's dialog; true once it
// renewed or opened a payment page, none when dismissed.
async::Future<std::optional<bool>> showRenewSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                  Subscription subscription);

}  // namespace qv
