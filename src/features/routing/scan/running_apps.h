#pragma once
// The programs running now, read from /proc: one row per distinct executable name, with every
// path it was started from.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "features/routing/scan/scanned_app.h"

namespace qv {

// Entries by lower-cased process name (the first in scan order for each).
using EntriesByProcess = std::unordered_map<std::string, DesktopEntryApp>;

// One name's processes, in the case first seen, with the paths they run from.
struct RunningGroup {
  std::string processName;
  std::vector<std::string> paths;  // distinct, in the order seen
};

// Lower-cased names that never show: the client's own process and the core.
std::unordered_set<std::string> excludedRunningNames();
// The groups of the processes under the root, in first-seen order; empty when the root cannot
// be listed.
std::vector<RunningGroup> runningGroups(const std::string& procRoot, const std::unordered_set<std::string>& excluded);
// Rows from the groups, named and iconed after their desktop entries when they have one.
std::vector<ScannedApp> buildRunningApps(const std::vector<RunningGroup>& groups, const EntriesByProcess& entries,
                                         std::string_view home);
// The running list, unsorted.
std::vector<ScannedApp> scanRunningProcesses(const EntriesByProcess& entries, std::string_view home,
                                             const std::string& procRoot = "/proc");
// A path a user installed a program under: /opt, snaps, HOME, ~/.local, flatpak's /app and
// AppImage mounts.
bool isUserInstallPath(std::string_view path, std::string_view home);

}  // namespace qv
