#pragma once
// The location list of the subscription the application connects with, as the sweep, the
// best-location pick and the connect at launch read it: the list state of the current
// subscription, followed as the current subscription and its list change; without a current
// subscription a loading state that carries no list.

#include "features/subscriptions/state/subscription_state.h"
#include "locations/model/pulled_locations.h"
#include "locations/state/location_list_state.h"
#include "platform/state/state.h"

namespace qv {

extern const state::Provider<state::AsyncValue<PulledLocations>> activeLocationListProvider;

}  // namespace qv
