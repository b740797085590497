/*
 * Joins the pieces of the application scan into one result and runs it so that a failure turns
 * into empty lists. A scan builds the icon index, reads the desktop entries with it, then uses
 * those entries both for the installed rows and to describe the running processes.
 * runScanWithFallback wraps any such scan: a worker first, the calling side second. The notifier
 * holds the scan function and starts it through that wrapper on each build.
 */
#include "features/routing/scan/app_scan.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "features/routing/scan/desktop_entries.h"
#include "features/routing/scan/icon_index.h"
#include "features/routing/scan/scan_files.h"
#include "platform/async/worker.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";
constexpr std::string_view kRoutingLogTag = "vpn-routing";

// Interpreter-run entries are keyed apart from every process name.
std::string mergeKeyOf(const DesktopEntryApp& entry) {
  if (!entry.processName.empty()) return lowerCased(entry.processName);
  // An entry titled "Tool" gets a NUL byte plus "tool", which cannot collide with a process called
  // tool. Without a title the desktop id stands in, so two untitled scripts keep separate rows.
  return std::string(1, '\0') + lowerCased(entry.displayName.empty() ? entry.desktopId : entry.displayName);
}

ScannedApp installedRowOf(const DesktopEntryApp& entry) {
  ScannedApp row;
  row.processName = entry.processName;
  if (!entry.displayName.empty()) {
    row.displayName = entry.displayName;
  } else if (!entry.processName.empty()) {
    row.displayName = entry.processName;
  } else {
    // Only an interpreter-run entry gets here from the merge, which skips entries with neither
    // process nor interpreter. The id "d.desktop" is shown as "d".
    std::string_view id(entry.desktopId);
    if (id.ends_with(kDesktopSuffix)) id.remove_suffix(kDesktopSuffix.size());
    row.displayName = std::string(id);
  }
  row.iconPath = entry.iconPath;
  row.system = entry.system;
  row.interpreter = entry.interpreter;
  row.viaScript = entry.viaScript;
  return row;
}

void sortByDisplayName(std::vector<ScannedApp>& rows) {
  // Each key is computed once here instead of at every comparison. The stable sort keeps rows with
  // equal keys in scan order.
  std::vector<std::pair<std::string, ScannedApp>> keyed;
  keyed.reserve(rows.size());
  for (auto& row : rows) keyed.emplace_back(lowerCased(row.displayName), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

}  // namespace

bool compareByDisplayName(const ScannedApp& a, const ScannedApp& b) {
  return lowerCased(a.displayName) < lowerCased(b.displayName);
}

EntriesByProcess entriesByProcessName(const std::vector<DesktopEntryApp>& entries) {
  EntriesByProcess out;
  for (const auto& entry : entries) {
    if (entry.processName.empty()) continue;
    // try_emplace leaves an existing key alone. Unlike in mergeInstalledApps, a system entry found
    // first stays even when a non-system one follows.
    out.try_emplace(lowerCased(entry.processName), entry);
  }
  return out;
}

std::vector<ScannedApp> mergeInstalledApps(const std::vector<DesktopEntryApp>& entries) {
  std::vector<ScannedApp> rows;
  // Holds positions in rows, which stay valid because rows only grows or is overwritten in place
  // until the loop ends; sorting has to wait until then.
  std::map<std::string, std::size_t> byKey;
  for (const auto& entry : entries) {
    if (entry.processName.empty() && !entry.interpreter) continue;
    const auto [at, fresh] = byKey.try_emplace(mergeKeyOf(entry), rows.size());
    if (fresh) {
      rows.push_back(installedRowOf(entry));
    } else if (rows[at->second].system && !entry.system) {
      rows[at->second] = installedRowOf(entry);  // keeps its place
    }
  }
  sortByDisplayName(rows);
  return rows;
}

AppScanResult scanLinuxAppsIn(const ScanEnvironment& env) {
  const IconIndex icons = buildIconIndex(env);
  // Entries store resolved icon paths, so the index must be complete before this call.
  const auto entries = scanDesktopEntries(env, icons);
  const auto byProcess = entriesByProcessName(entries);
  AppScanResult result;
  result.installed = mergeInstalledApps(entries);
  result.running = scanRunningProcesses(byProcess, env.home);
  sortByDisplayName(result.running);
  return result;
}

AppScanResult scanLinuxApps() { return scanLinuxAppsIn(ScanEnvironment::read()); }

async::Future<AppScanResult> runLinuxAppScan() { return runScanWithFallback(scanLinuxApps); }

async::Future<AppScanResult> runScanWithFallback(std::function<AppScanResult()> scan) {
  // The function is passed on without being moved, because the inline attempt below may still have
  // to call it.
  auto worker = async::runInWorker(scan);
  try {
    co_return co_await worker;
  } catch (...) {
    // The worker could not run or its scan failed: once more here, on this thread.
    noteDropped(kRoutingLogTag, "the application scan in a worker", std::current_exception());
  }
  try {
    co_return scan();
  } catch (...) {
    // Neither run could scan: the picker shows empty lists and tells the user nothing.
    noteDropped(kRoutingLogTag, "the application scan", std::current_exception());
  }
  co_return AppScanResult{};
}

async::Future<AppScanResult> LinuxAppScanNotifier::build() {
  auto scan = runScanWithFallback(scan_);
  co_return co_await scan;
}

const state::AsyncNotifierProvider<LinuxAppScanNotifier> linuxAppScanProvider =
    state::asyncNotifierProvider<LinuxAppScanNotifier>().autoDispose();

}  // namespace qv
