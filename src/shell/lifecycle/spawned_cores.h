#pragma once
// The ids of the core processes this run spawned, so that the quit can kill every one of them
// even when the runner that started it is gone or hung.

#include <cstdint>
#include <set>

namespace qv::lifecycle {

std::set<std::int64_t> spawnedCorePids();
void rememberSpawnedCorePid(std::int64_t pid);
void forgetSpawnedCorePid(std::int64_t pid);
// Sends SIGKILL to every remembered id and forgets them; ids that are already gone are skipped.
void killSpawnedCores();
void resetSpawnedCorePidsForTests();

}  // namespace qv::lifecycle
