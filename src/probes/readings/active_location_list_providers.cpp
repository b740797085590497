/*
 * Watches the current subscription and then the list provider of that subscription's id, so a
 * change in either recomputes the value.
 */
#include "probes/readings/active_location_list.h"

namespace qv {

const state::Provider<state::AsyncValue<PulledLocations>> activeLocationListProvider =
    state::provider([](state::Ref& ref) -> state::AsyncValue<PulledLocations> {
  const auto current = ref.watch(currentSubscriptionProvider);
  if (!current) return state::AsyncValue<PulledLocations>::loading();
  return ref.watch(locationListProvider(current->id));
});

}  // namespace qv
