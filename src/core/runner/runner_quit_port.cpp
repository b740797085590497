/*
 * Starts a stale-core sweep limited to the core binary's path and hands that sweep to installSweep
 * before the caller gets it.
 */
#include "core/runner/runner_quit_port.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/config/location_checks.h"
#include "core/runner/host/stale_core_reaper.h"

namespace qv {

async::Future<void> runnerShutdownCoreCleanup() {
  auto sweep = reapStaleCores(std::vector<std::filesystem::path>{coreBinaryPath()}, std::string("shutdown"));
  installSweep(sweep);
  return sweep;
}

}  // namespace qv
