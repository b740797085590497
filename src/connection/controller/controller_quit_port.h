#pragma once
// The quit's hold on the session through the connection controller: marking it quitting, the
// active core runner's abort and stop, and the system proxy's revert.

#include "platform/state/state.h"
#include "shell/lifecycle/quit_ports.h"

namespace qv {

// The override of quitSessionPortProvider that the start-up applies.
state::Override connectionQuitSessionPortOverride();

}  // namespace qv
