/*
 * Works out the sheet's figures from a subscription and the sheet's state, and sends the purchase.
 * The calculations touch no widget and change nothing; an empty optional means there is nothing to
 * show. Preselection builds on the pack list, while prices depend on the quotes and discount the
 * sheet has stored so far.
 */
#include "features/subscriptions/traffic/traffic_rules.h"

#include "features/billing/plans/tariff_rules.h"
#include "features/billing/renewal/renew_rules.h"
#include "service/api/api_request.h"
#include "shell/l10n/formatters.h"

namespace qv {

std::vector<PricingPlan> trafficPacks(const Subscription& subscription) {
  if (!subscription.tariffInfo) return {};
  return subscription.tariffInfo->pricingPlans;
}

std::optional<PricingPlan> preselectedPack(const Subscription& subscription) {
  const auto packs = trafficPacks(subscription);
  if (packs.empty()) return std::nullopt;
  for (const PricingPlan& p : packs) {
    if (subscription.pricingPlanId && p.id == *subscription.pricingPlanId) return p;
  }
  return packs.front();
}

double trafficPackPrice(const AddTrafficSheetState& state, const PricingPlan& pack) {
  // Quotes are kept by pack id, so a pack quoted earlier keeps its exact price when selected
  // again.
  if (const auto quote = state.quotes.find(pack.id); quote != state.quotes.end()) return quotedTotal(quote->second);
  return priceLessKnownDiscount(pack.price, state.lastDiscountPercent);
}

std::optional<std::int64_t> trafficLimitAfterPack(const Subscription& subscription, const PricingPlan& pack) {
  if (!pack.trafficLimitGb) return std::nullopt;
  std::optional<std::int64_t> base = subscription.trafficLimitGb;
  // The family's limit steps in only when the subscription has none; 0 counts as a limit, so 0 +
  // 50 gives 50.
  if (!base && subscription.tariffInfo) base = subscription.tariffInfo->trafficLimitGb;
  if (!base) return std::nullopt;
  return *pack.trafficLimitGb + *base;
}

bool isPurchaseSheetLocked(const AddTrafficSheetState& state) {
  // The guard can keep the choices locked after `busy` is false, as with an ambiguous payment.
  return state.guard->locksChoices(state.busy);
}

std::optional<std::string> trafficPackSubtitle(std::string_view perGigabyte, const PricingPlan& pack, double price) {
  // Also keeps the division below from dividing by zero.
  if (!pack.trafficLimitGb || *pack.trafficLimitGb < 1) return std::nullopt;
  return "≈ " + formatMoneyShort(price / static_cast<double>(*pack.trafficLimitGb)) + std::string(perGigabyte);
}

async::Future<AddTrafficResponse> addTrafficRequest(SubscriptionsApi& api, std::int64_t subscriptionId,
                                                    std::int64_t packId, bool useBonus,
                                                    std::optional<std::string> idempotencyKey) {
  // The ordered type sends the keys as written here; plain `json` would sort them.
  nlohmann::ordered_json body{{"subscription_id", subscriptionId}, {"pricing_plan_id", packId}, {"use_bonus", useBonus}};
  auto posting = api.http().post(SubscriptionsApi::pathOf(std::to_string(subscriptionId) + "/traffic"),
                                 http::JsonBody{std::move(body)}, idempotencyOptions(idempotencyKey));
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return AddTrafficResponse::fromJson(answer); });
  co_return co_await reading;
}

}  // namespace qv
