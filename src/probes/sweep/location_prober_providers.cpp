/*
 * Builds the prober from the watched config probe service and the real pinned dial.
 */
#include "probes/sweep/location_prober.h"

namespace qv {

const state::Provider<LocationProber> locationProberProvider = state::provider([](state::Ref& ref) {
  return LocationProber{ref.watch(configProbeServiceProvider), qv::pinnedDial};
});

}  // namespace qv
