/*
 * Defines the provider that builds an empty ModalRouteTracker for its container.
 */
#include "shell/nav/nav_providers.h"

namespace qv {

const state::Provider<std::shared_ptr<ModalRouteTracker>> modalRouteTrackerProvider =
    state::provider([](state::Ref&) { return std::make_shared<ModalRouteTracker>(); });

}  // namespace qv
