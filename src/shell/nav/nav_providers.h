#pragma once
// The container's tracker of open popups and page depth. The router's observers feed it; the
// navigation history over the desktop router reads it (shell/routes/desktop_router.h).

#include <memory>

#include "platform/state/state.h"
#include "shell/nav/modal_route_tracker.h"

namespace qv {

extern const state::Provider<std::shared_ptr<ModalRouteTracker>> modalRouteTrackerProvider;

}  // namespace qv
