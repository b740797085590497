#pragma once
// The dead-location failover of the application's controller, and the hooks through which the
// connect pipeline and the post-connect probe reach it.
//
//   bindings.push_back(deadLocationFailoverOverride());   // the pipeline's failover hooks bound

#include <functional>
#include <memory>

#include "connection/failover/dead_location_failover.h"
#include "connection/switch/live_server_switcher.h"
#include "platform/state/state.h"

namespace qv {

// Whether the user's location pick waits for its reconnect: the live switcher's wait or loop.
extern const state::Provider<std::function<bool()>> userSwitchPendingProvider;

// The failover's port on the container's controller, settings, readings, feed and probes.
DeadLocationFailoverPort deadLocationFailoverPort(state::ProviderContainer& container);

extern const state::Provider<std::shared_ptr<DeadLocationFailover>> deadLocationFailoverProvider;

// connectFailoverHooksProvider on the container's failover.
state::Override deadLocationFailoverOverride();

}  // namespace qv
