#pragma once
// The one place where the application's own subsystems are bound into the start-up: the
// overrides of the root container that put each subsystem's own work behind the ports and
// providers its neighbours see, in place of their stand-ins (each binding says beside it what
// it connects), and the root view shown at the end of the timeline.

#include <gtk/gtk.h>

#include <vector>

#include "platform/state/state.h"

namespace qv {

// Overrides appended to the root container's own; a container built without them keeps every
// port's stand-in.
std::vector<state::Override> integrationBindings();

// The root view of the application, shown inside the container's scope.
GtkWidget* buildRootView(state::ProviderContainer& container);

}  // namespace qv
