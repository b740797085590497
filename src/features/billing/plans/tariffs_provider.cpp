/*
 * Loads the plan families through the subscriptions client and keeps all but the router ones, in
 * the order received. The client's provider is watched, so a change there loads the list again.
 */
#include "features/billing/plans/tariffs_provider.h"

#include "features/billing/plans/tariff_rules.h"
#include "features/subscriptions/api/subscriptions_api.h"

namespace qv {

async::Future<std::vector<Tariff>> TariffsNotifier::build() {
  auto waiting = ref().watch(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto fetching = api->fetchTariffs();
  std::vector<Tariff> all = co_await fetching;
  std::vector<Tariff> sold;
  for (auto& tariff : all) {
    if (!isRouterTariff(tariff)) sold.push_back(std::move(tariff));
  }
  co_return sold;
}

const state::AsyncNotifierProvider<TariffsNotifier> tariffsProvider = state::asyncNotifierProvider<TariffsNotifier>();

}  // namespace qv
