#pragma once
// "Buy a plan": the signed-in user picks a family, a device count and a period or traffic
// amount; every change asks the service for a quote 300 ms later (several changes within that
// time cost one request, and only the newest answer counts), and "Pay" hands the quoted price to
// the purchase routine, which pays from the wallet or opens a payment page.
//
//   auto* screen = new BuyPlanScreen(container, {.close = [router] { router->pop(); }});
//
// The screen stores nothing: every visit starts from the initial state with a new guard.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/stack.h>

#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/checkout/promo_code_expander.h"
#include "features/billing/plans/buy_plan_rules.h"
#include "features/billing/plans/plan_controls.h"
#include "features/billing/purchase/purchase_engine.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

inline constexpr std::chrono::milliseconds kQuoteDelay{300};
// How long a purchase whose answer was lost waits for the reloaded list to show it.
inline constexpr std::chrono::seconds kLateCheckLimit{30};

// After a purchase whose answer was lost: whether the reloaded list holds a subscription of the
// bought family that was not there before. The list's next value tells; one that has not come
// within kLateCheckLimit counts as no.
async::Future<bool> lateSubscriptionCheck(state::ProviderContainer& container, std::vector<std::int64_t> knownIds,
                                          std::int64_t tariffId);

struct BuyPlanScreenState {
  std::optional<Tariff> selectedTariff;
  std::optional<PricingPlan> selectedPlan;
  std::int64_t devices = 1;
  async::Timer quoteTimer;
  std::optional<CalculatePriceResponse> quote;
  bool quoting = false;
  bool busy = false;
  std::optional<std::string> errorText;
  bool quoteFailed = false;
  int quoteSequence = 0;
  int quoteRequestCounter = 0;
  std::optional<int> quotedFor;
  std::shared_ptr<PurchaseGuard> guard = std::make_shared<PurchaseGuard>();
  bool useBonus = false;
};

// The quote's figures as summary rows; only a ring while a quote is on its way.
class QuotePriceCard : public SurfaceCard {
 public:
  QuotePriceCard();
  void update(const std::optional<CalculatePriceResponse>& quote, double balance, const BonusSplit& split, bool quoting);
  bool showsRing() const { return ring_ != nullptr; }
  const std::vector<QuoteLine>& lines() const { return lines_; }

 private:
  explicit QuotePriceCard(Gtk::Box* column);
  Gtk::Box* column_;
  Spinner* ring_ = nullptr;
  std::vector<QuoteLine> lines_;
};

// The bar under the column: what the wallet or a payment covers, and "Pay".
class CheckoutBar : public Gtk::Box {
 public:
  explicit CheckoutBar(std::function<void()> onPay);
  // `amount` none: no amount block.
  void update(const std::optional<CheckoutAmount>& amount, bool busy, bool enabled);
  PrimaryButton& payButton() { return pay_; }
  const std::optional<CheckoutAmount>& amount() const { return amount_; }
  std::string amountText() const { return amountLabel_.plainText(); }
  std::string captionText() const;

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  class Line;
  std::function<void()> onPay_;
  bool enabled_ = false;
  std::optional<CheckoutAmount> amount_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box amountBlock_{Gtk::ORIENTATION_VERTICAL, 4};
  PaletteLabel caption_;
  PaletteLabel amountLabel_;
  PrimaryButton pay_;
};

class BuyPlanScreen : public Gtk::Box {
 public:
  struct Navigation {
    std::function<void()> close;  // leaves the screen (pops the route)
  };

  BuyPlanScreen(state::ProviderContainer& container, Navigation navigation);
  ~BuyPlanScreen() override;

  // The steps, named as the screen's rules name them.
  void selectTariff(const Tariff& tariff);
  void changeDevices(std::int64_t devices);
  void changePlan(const PricingPlan& plan);
  void scheduleQuote();
  async::Future<void> recalcPrice();
  void retryQuote();
  void buyPlan();

  const BuyPlanScreenState& state() const { return state_; }
  std::vector<Tariff> offeredTariffs() const;
  bool purchaseLocked() const;
  bool payEnabled() const;

  // What the screen shows now.
  enum class Body { loading, error, unavailable, choice };
  Body body() const { return body_; }
  PlanPicker* picker() { return picker_; }
  DeviceCountStepper* stepper() { return stepper_; }
  TrafficPeriodPicker* periods() { return periods_; }
  QuotePriceCard* priceCard() { return priceCard_; }
  ApplyBonusesCard* bonuses() { return bonuses_; }
  PromoCodeExpander* promo() { return promo_; }
  CheckoutBar* bar() { return bar_; }
  PaletteLabel* errorLabel() { return errorLabel_; }
  Gtk::EventBox* errorTap() { return errorTap_; }
  Gtk::Widget* statusView() { return status_; }
  // The last purchase run, for tests that wait for it to end.
  async::Future<void> lastPurchase() const { return purchase_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void onTariffs();
  void autoSelectTariff();
  void rebuildBody();
  void buildChoice();
  void refresh();
  void setBusy(bool busy);
  bool mounted() const { return alive_.isAlive(); }
  async::Future<void> purchase();

  state::ProviderContainer& container_;
  Navigation navigation_;
  BuyPlanScreenState state_;
  Body body_ = Body::loading;
  bool autoSelectQueued_ = false;

  TitledScrollColumn page_{12};
  Gtk::Box* choice_ = nullptr;
  Gtk::Widget* status_ = nullptr;
  PlanPicker* picker_ = nullptr;
  DeviceCountStepper* stepper_ = nullptr;
  TrafficPeriodPicker* periods_ = nullptr;
  QuotePriceCard* priceCard_ = nullptr;
  ApplyBonusesCard* bonuses_ = nullptr;
  PromoCodeExpander* promo_ = nullptr;
  Gtk::EventBox* errorTap_ = nullptr;
  PaletteLabel* errorLabel_ = nullptr;
  CheckoutBar* bar_ = nullptr;

  async::Subscription tariffsWatch_, walletWatch_, subscriptionsWatch_, epochWatch_;
  async::Future<void> purchase_ = async::makeReady();
  async::AliveToken alive_;
};

}  // namespace qv
