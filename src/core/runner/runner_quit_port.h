#pragma once
// The quit's own step of the core runner: the stale-core sweep at shut-down. The quit reaches
// the running session through the connection controller's session port.

#include "platform/async/future.h"

namespace qv {

// The quit's core clean-up: the stale-core sweep with the reason "shutdown", installed as the
// process's pending sweep so that a later request reuses it.
async::Future<void> runnerShutdownCoreCleanup();

}  // namespace qv
