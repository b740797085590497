#pragma once
// The plan families this client may sell, fetched when first watched and again after each
// invalidation (a reader's retry); nothing of it outlives the run.
//
//   auto tariffs = container.read(tariffsProvider);          // AsyncValue<std::vector<Tariff>>
//   container.invalidate(tariffsProvider);                   // fetch again

#include <vector>

#include "platform/state/state.h"
#include "service/models/subscriptions/subscription.h"

namespace qv {

class TariffsNotifier : public state::AsyncNotifier<std::vector<Tariff>> {
 public:
  // The service's list without router families, in its order; trials stay for their readers.
  async::Future<std::vector<Tariff>> build() override;
};
extern const state::AsyncNotifierProvider<TariffsNotifier> tariffsProvider;

}  // namespace qv
