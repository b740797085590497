#pragma once
// The add-traffic sheet of a traffic-based subscription: the packs of its plan family, each
// priced by the service's quote once it arrived (else the pack's price less the last known
// discount), the bonus card, and one button that pays from the wallet or tops the balance up.
//
//   showAddTrafficSheet(*details, container, subscription).detach();

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/renewal/quote_progress_bar.h"
#include "features/subscriptions/traffic/traffic_rules.h"
#include "features/subscriptions/traffic/traffic_texts.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/palette_text.h"

namespace qv {

// The selected pack's figures: base price, the discount, the total, the wallet summary, and
// the bar while its quote is out.
class TrafficPriceCard : public Gtk::Box {
 public:
  TrafficPriceCard(const TrafficTexts& texts, const PricingPlan& pack, const std::optional<CalculatePriceResponse>& quote,
                   std::optional<std::int64_t> lastDiscountPercent, double price, double balance, BonusSplit split,
                   bool quoting);
  const std::vector<SummaryRow*>& rows() const { return rows_; }
  QuoteProgressBar* progress() { return progress_; }

 private:
  std::vector<SummaryRow*> rows_;
  QuoteProgressBar* progress_ = nullptr;
};

class AddTrafficSheet : public Gtk::Box {
 public:
  AddTrafficSheet(state::ProviderContainer& container, Subscription subscription, ModalCloser<bool> close);
  ~AddTrafficSheet() override;

  void selectPack(const PricingPlan& pack);
  void scheduleTrafficQuote();
  async::Future<void> quoteTrafficPack();
  void buyTrafficPack();

  const AddTrafficSheetState& state() const { return state_; }
  double selectedPrice() const;

  SheetHeader* header() { return header_; }
  PaletteLabel* noPacksLabel() { return noPacks_; }
  const std::vector<OptionRow*>& packRows() const { return packRows_; }
  TrafficPriceCard* priceCard() { return priceCard_; }
  ApplyBonusesCard* bonuses() { return bonuses_; }
  PaletteLabel* errorLabel() { return error_; }
  PrimaryButton* payButton() { return pay_; }
  PaletteLabel* newLimitLabel() { return newLimit_; }
  bool refreshPending() const { return refreshPending_; }
  async::Future<void> lastPurchase() const { return purchase_; }

 private:
  const TrafficTexts& texts() const;
  void scheduleRefresh();
  void refresh();
  void build();
  void setBusy(bool busy);
  async::Future<void> runPurchaseOfPack();

  state::ProviderContainer& container_;
  Subscription subscription_;
  ModalCloser<bool> close_;
  AddTrafficSheetState state_;
  async::AliveToken alive_;
  async::Subscription walletWatch_;
  bool refreshPending_ = false;
  async::Future<void> purchase_ = async::makeReady();

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  SheetHeader* header_ = nullptr;
  PaletteLabel* noPacks_ = nullptr;
  SheetScrollBody* scroll_ = nullptr;
  Gtk::Box* packs_ = nullptr;
  Gtk::Box* priceHolder_ = nullptr;
  std::vector<OptionRow*> packRows_;
  TrafficPriceCard* priceCard_ = nullptr;
  ApplyBonusesCard* bonuses_ = nullptr;
  PaletteLabel* error_ = nullptr;
  PrimaryButton* pay_ = nullptr;
  PaletteLabel* newLimit_ = nullptr;
  BusySheetGuard* busyGuard_ = nullptr;
};

async::Future<std::optional<bool>> showAddTrafficSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                       Subscription subscription);

}  // namespace qv
