#pragma once
// What a sweep hands to its passes: the pinned-dial hook its TCP probes go out through while
// the tunnel is up, and the config pass that probes the answering locations through a probe
// core while it is down.

#include <functional>
#include <memory>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/config_probe/config_probe.h"
#include "probes/pinned_dial/pinned_dial_client.h"

namespace qv {

struct LocationProber {
  // None: the sweep has no config pass and publishes its transport readings.
  std::shared_ptr<ConfigProbeService> configProbeService;
  PinnedDialOperation pinnedDial = qv::pinnedDial;
};

extern const state::Provider<LocationProber> locationProberProvider;

}  // namespace qv
