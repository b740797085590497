#pragma once
// The Linux application scan: the installed programs (desktop entries of the XDG folders,
// flatpak and snap, with their icons) and the running ones (/proc), each row naming the exact
// process a routing rule will match. It runs in a short-lived worker, inline when no worker
// can run, and never fails towards its caller.
//
//   auto scan = container.read(linuxAppScanProvider.future());   // while a picker watches it
//
// A run keeps nothing: every opening of the picker scans afresh.

#include <functional>
#include <string>
#include <vector>

#include "features/routing/scan/running_apps.h"
#include "features/routing/scan/scan_environment.h"
#include "features/routing/scan/scanned_app.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// Lower-cased display names compared code unit by code unit (no locale collation).
bool compareByDisplayName(const ScannedApp& a, const ScannedApp& b);
// The first entry, in scan order, of each non-empty lower-cased process name.
EntriesByProcess entriesByProcessName(const std::vector<DesktopEntryApp>& entries);
// One installed row per process name (interpreter-run entries one per title); a non-system
// entry takes the place of a system one, otherwise the first stays. Sorted by display name.
std::vector<ScannedApp> mergeInstalledApps(const std::vector<DesktopEntryApp>& entries);

// One whole scan of the environment given; may fail (ScanCheckError).
AppScanResult scanLinuxAppsIn(const ScanEnvironment& env);
// The same over the process environment.
AppScanResult scanLinuxApps();
// The scan in a worker, then inline, then the empty result; never fails and logs nothing.
async::Future<AppScanResult> runLinuxAppScan();
// runLinuxAppScan's order of attempts for any scan.
async::Future<AppScanResult> runScanWithFallback(std::function<AppScanResult()> scan);

class LinuxAppScanNotifier : public state::AsyncNotifier<AppScanResult> {
 public:
  // The scan of the process environment; tests hand a scan of a fixture environment instead.
  explicit LinuxAppScanNotifier(std::function<AppScanResult()> scan = scanLinuxApps) : scan_(std::move(scan)) {}
  async::Future<AppScanResult> build() override;

 private:
  std::function<AppScanResult()> scan_;
};
// Dropped when no screen watches it; invalidating it scans again.
extern const state::AsyncNotifierProvider<LinuxAppScanNotifier> linuxAppScanProvider;

}  // namespace qv
