/*
 * Turns the process list into rows for the application list. scanRunningProcesses collects the
 * names to leave out, groups the remaining executables by lower-cased name and makes one row per
 * group, joined to a desktop entry through that same key. The lower-casing has to agree in all of
 * these steps, or exclusions and entries are no longer found.
 */
#include "features/routing/scan/running_apps.h"

#include <algorithm>

#include "core/runner/host/proc_fs.h"
#include "features/routing/scan/scan_files.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// The other platforms' name of the client's process, this one's launcher, and the core.
constexpr std::string_view kExcludedNames[] = {"quorvane_app", "quorvane", "xray"};

}  // namespace

std::unordered_set<std::string> excludedRunningNames() {
  std::unordered_set<std::string> names;
  for (const auto name : kExcludedNames) names.emplace(name);
  // Whatever the client's executable is called where it runs.
  if (const auto own = files::tryReadLink("/proc/self/exe")) {
    std::string_view path(*own);
    // Linux adds this suffix to the link when the running file was removed or replaced, as an
    // update may do. Left on, /opt/x/app (deleted) would give the name "app (deleted)", which
    // matches no process called app.
    if (path.ends_with(" (deleted)")) path.remove_suffix(std::string_view(" (deleted)").size());
    const auto name = lastComponent(path);
    if (!name.empty()) names.insert(lowerCased(name));
  }
  return names;
}

std::vector<RunningGroup> runningGroups(const std::string& procRoot, const std::unordered_set<std::string>& excluded) {
  std::vector<RunningGroup> groups;
  if (!files::isDirectoryNoThrow(procRoot)) return groups;
  const ProcFs proc(procRoot);
  const auto pids = proc.listProcessIds();
  if (!pids) return groups;
  std::unordered_map<std::string, std::size_t> byName;
  for (const auto pid : *pids) {
    const auto path = proc.processExePath(pid);
    if (!path) continue;  // another user's process or a kernel thread
    const std::string name(lastComponent(*path));
    if (name.empty()) continue;
    const std::string key = lowerCased(name);
    if (excluded.count(key) != 0) continue;
    // The map holds an index, not a pointer, because the vector may move its elements as it grows.
    // groups.size() is the slot the new group takes on the next line; for a known name the
    // argument is ignored.
    const auto [at, fresh] = byName.try_emplace(key, groups.size());
    if (fresh) groups.push_back({name, {}});
    auto& paths = groups[at->second].paths;
    if (std::find(paths.begin(), paths.end(), *path) == paths.end()) paths.push_back(*path);
  }
  return groups;
}

std::vector<ScannedApp> buildRunningApps(const std::vector<RunningGroup>& groups, const EntriesByProcess& entries,
                                         std::string_view home) {
  std::vector<ScannedApp> rows;
  rows.reserve(groups.size());
  for (const auto& group : groups) {
    ScannedApp row;
    row.processName = group.processName;
    row.executablePaths = group.paths;
    // Sorted so that the row does not depend on the order in which the processes were listed.
    std::sort(row.executablePaths.begin(), row.executablePaths.end());
    if (const auto entry = entries.find(lowerCased(group.processName)); entry != entries.end()) {
      row.displayName = entry->second.displayName.empty() ? group.processName : entry->second.displayName;
      row.iconPath = entry->second.iconPath;
      row.system = false;
    } else {
      row.displayName = group.processName;
      // Without an entry, one path in a user install place is enough to make the row non-system,
      // whatever the other paths are.
      row.system = std::none_of(group.paths.begin(), group.paths.end(),
                                [&](const std::string& path) { return isUserInstallPath(path, home); });
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ScannedApp> scanRunningProcesses(const EntriesByProcess& entries, std::string_view home,
                                             const std::string& procRoot) {
  return buildRunningApps(runningGroups(procRoot, excludedRunningNames()), entries, home);
}

bool isUserInstallPath(std::string_view path, std::string_view home) {
  if (path.starts_with("/opt/")) return true;
  if (path.find("/snap/") != std::string_view::npos) return true;
  // The slash after home is required: with home /home/u, the path /home/u2/x has '2' at index 7
  // and does not match. The size test comes first to keep that index in range.
  if (!home.empty() && path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') return true;
  // "/.mount_" has no closing slash because it is the start of a folder name, as in
  // /tmp/.mount_abc/usr/bin/x.
  for (const std::string_view part : {"/.local/", "/app/", "/.mount_"})
    if (path.find(part) != std::string_view::npos) return true;
  return false;
}

}  // namespace qv
