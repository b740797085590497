#pragma once
// The dead-location failover of the application's controller, and the hooks through which the
// connect pipeline and the post-connect probe reach it.
//
//   bindings.push_back(deadLocationFailoverOverride());   // the pipeline's failover hooks bound

#include <functional>
#include <memory>

#include "connection/failover/dead_location_failover.h"
#include "platform/state/state.h"

namespace qv {

// Whether the user's location pick waits for its reconnect; bound to the live switcher.
inline const auto userSwitchPendingProvider =
    state::provider([](state::Ref&) -> std::function<bool()> { return [] { return false; }; });

// The failover's port on the container's controller, settings, readings, feed and probes.
DeadLocationFailoverPort deadLocationFailoverPort(state::ProviderContainer& container);

inline const auto deadLocationFailoverProvider = state::provider(
    [](state::Ref& ref) { return std::make_shared<DeadLocationFailover>(deadLocationFailoverPort(ref.container())); });

// connectFailoverHooksProvider on the container's failover.
state::Override deadLocationFailoverOverride();

}  // namespace qv
