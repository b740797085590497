#pragma once
// The one place where the application's own subsystems are bound into the start-up: the
// overrides of the root container that replace the stand-in ports (the session port of the
// quit, the tray, the connection controller's connect at launch) and the root view shown at
// the end of the timeline.

#include <gtk/gtk.h>

#include <vector>

#include "platform/state/state.h"

namespace qv {

// Overrides appended to the root container's own; empty while every port keeps its stand-in.
std::vector<state::Override> integrationBindings();

// The root view of the application, shown inside the container's scope.
GtkWidget* buildRootView(state::ProviderContainer& container);

}  // namespace qv
