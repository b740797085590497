#pragma once
// Ending cores of ours that outlived the app run that started them, clearing the scopes they
// leave behind, and removing tunnel links no live core holds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/host/core_scope_manager.h"
#include "core/runner/host/proc_fs.h"
#include "platform/async/future.h"

namespace qv {

struct ReapDependencies {
  CoreScopeManager* scopes = nullptr;  // none: the app-wide manager
  std::filesystem::path procRoot = "/proc";
  std::filesystem::path sysClassNet = "/sys/class/net";
  std::vector<std::filesystem::path> cgroupRoots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified",
                                                   "/sys/fs/cgroup/systemd"};
  std::function<std::vector<std::filesystem::path>()> configDirs;  // none: coreConfigDirs
  std::optional<std::filesystem::path> appExecutable;             // none: this app's
  std::function<void(std::int64_t pid, int signal)> signal;       // none: kill(2), errors ignored
};

// The "configs" folder of the application-support directory; empty when it cannot be found.
std::vector<std::filesystem::path> coreConfigDirs();

// Ends the stale cores of `corePrograms` (SIGTERM, then SIGKILL for those still there 500 ms
// later), resets failed core scopes and deletes orphaned tunnel links. `reason` is the log tag.
async::Future<void> reapStaleCores(std::vector<std::filesystem::path> corePrograms, std::string reason = "startup",
                                   bool spareLiveInstances = false, ReapDependencies deps = {});

// The ids of this user's processes inside the app's core scopes; empty on any failure.
async::Future<std::vector<std::int64_t>> scopedCorePids(CoreScopeManager& scopes, ReapDependencies deps = {});
async::Future<void> cleanUpCoreScopes(CoreScopeManager& scopes);

// Sends the signal; every error is ignored.
void sendSignal(std::int64_t pid, int signal);
bool linkExists(const std::string& name, const std::filesystem::path& sysClassNet = "/sys/class/net");

// Whether the named link may still be in use: a process shows a TUN descriptor attached to
// it, or a core program of `corePrograms` runs under any user (another instance's or another
// account's core, whose descriptors this user cannot read). Such a link is never deleted.
bool tunLinkHeld(const std::string& name, const PathSet& corePrograms, const std::filesystem::path& procRoot = "/proc");
// Deletes the link with "ip link delete" when it exists and nothing may hold it; errors ignored.
async::Future<void> deleteOrphanTunLink(std::string name, PathSet corePrograms, CoreScopeManager& scopes,
                                        ReapDependencies deps = {});

// The run's first sweep (reason "startup"), shared by every caller; installSweep puts a later
// sweep (the quit path's) in its place.
async::Future<void> sweepStaleCoresOnce();
void installSweep(async::Future<void> sweep);

}  // namespace qv
