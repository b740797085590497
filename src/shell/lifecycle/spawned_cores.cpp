#include "shell/lifecycle/spawned_cores.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace qv::lifecycle {

namespace {
std::set<std::int64_t>& pids() {
  static std::set<std::int64_t> set;
  return set;
}
}  // namespace

std::set<std::int64_t> spawnedCorePids() { return pids(); }
void rememberSpawnedCorePid(std::int64_t pid) {
  if (pid > 0) pids().insert(pid);
}
void forgetSpawnedCorePid(std::int64_t pid) { pids().erase(pid); }

void killSpawnedCores() {
  for (const auto pid : pids()) {
    // Never 0 or negative: those would signal a whole process group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  pids().clear();
}

void resetSpawnedCorePidsForTests() { pids().clear(); }

}  // namespace qv::lifecycle
