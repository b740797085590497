#include "shell/lifecycle/spawned_cores.h"

#include <signal.h>
#include <sys/types.h>

#include "core/runner/host/process_runner.h"

// One set of ids for the whole run: the core launcher and the test cores register there, and
// the quit must see every one of them.
namespace qv::lifecycle {

std::set<std::int64_t> spawnedCorePids() { return qv::spawnedCorePids(); }
void rememberSpawnedCorePid(std::int64_t pid) {
  if (pid > 0) qv::rememberSpawnedCorePid(pid);
}
void forgetSpawnedCorePid(std::int64_t pid) { qv::forgetSpawnedCorePid(pid); }

void killSpawnedCores() {
  for (const auto pid : qv::spawnedCorePids()) {
    // Never 0 or negative: those would signal a whole process group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    qv::forgetSpawnedCorePid(pid);
  }
}

void resetSpawnedCorePidsForTests() {
  for (const auto pid : qv::spawnedCorePids()) qv::forgetSpawnedCorePid(pid);
}

}  // namespace qv::lifecycle
