#pragma once
// What the renew sheet works out from the subscription, its state and the wallet, without a
// display: which families it may renew into, the device count it prices and sends, the price of
// a plan (the quote when one arrived, else the local estimate less the account's last known
// discount), how long the renewal keeps the subscription active, and the pay button's words.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/account/wallet/wallet_balances.h"
#include "features/billing/purchase/purchase_engine.h"
#include "features/billing/renewal/renewal_texts.h"
#include "platform/async/timer.h"
#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

inline constexpr std::chrono::milliseconds kRenewQuoteDelay{200};

struct RenewSheetState {
  std::optional<Tariff> selectedTariff;
  std::optional<PricingPlan> selectedPlan;
  bool busy = false;
  std::optional<std::string> errorText;
  bool useBonus = false;
  std::shared_ptr<PurchaseGuard> guard = std::make_shared<PurchaseGuard>();
  std::map<std::int64_t, CalculatePriceResponse> quotes;
  std::optional<std::int64_t> quotingPlanId;
  async::Timer quoteTimer;
  std::set<std::int64_t> failedQuotes;
  int quoteEpoch = 0;
  std::optional<std::int64_t> lastDiscountPercent;
};

bool isTrialRenewal(const Subscription& subscription);
// `loaded`: the service's families once they arrived (only a trial renewal reads them).
std::vector<Tariff> renewableTariffs(const Subscription& subscription, const std::vector<Tariff>* loaded);
// The first "standard" family, else the first; none for none.
std::optional<Tariff> preferredRenewTariff(const std::vector<Tariff>& renewable);

std::optional<std::int64_t> renewDevicesCount(const Subscription& subscription, const std::optional<Tariff>& selected);

// A local price less the last known discount, to whole roubles (halves away from zero), never
// below 0; unchanged without a known discount.
double priceLessKnownDiscount(double local, std::optional<std::int64_t> lastDiscountPercent);

double renewPlanPrice(const RenewSheetState& state, const Subscription& subscription, const PricingPlan& plan);
// None for a traffic family or a plan without days; a later expiry than now counts from the
// expiry (not for a trial, which starts afresh). Saturates rather than wrapping: a moment past
// any date then reads "—".
std::optional<std::int64_t> renewActiveUntil(const Subscription& subscription, const std::optional<Tariff>& selected,
                                             const PricingPlan& plan, std::int64_t nowMs);
std::int64_t renewPricedDevices(const RenewSheetState& state, const Subscription& subscription);
bool isRenewLocked(const RenewSheetState& state);
// The account's full price notice is offered only for a failed quote while no discount is known.
bool offersRenewRefresh(const RenewSheetState& state, const PricingPlan& plan);

// The three words of a purchase sheet's pay button.
struct PayButtonWords {
  std::string_view withBonuses;  // "Renew with bonuses"
  std::string_view forAmount;    // "Renew for " + amount + " ₽"
  std::string_view topUp;        // "Top up " + shortfall + " ₽"
};
std::string payButtonLabel(const PayButtonWords& words, double price, const WalletBalances& wallet, bool useBonus);

// The period row's texts: "30 days" / "100 GB", the price, and "≈ 300 ₽/mo" for 32 days or more.
std::string renewPlanTitle(const RenewTexts& texts, const PricingPlan& plan, bool trafficFamily);
std::optional<std::string> renewPlanSubtitle(const RenewTexts& texts, const PricingPlan& plan, double price,
                                             bool trafficFamily);

}  // namespace qv
