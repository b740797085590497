#pragma once
// The desktop entries of the XDG data folders, flatpak and snap, each reduced to the process
// name its launch command runs under.

#include <optional>
#include <string>
#include <vector>

#include "features/routing/scan/icon_index.h"
#include "features/routing/scan/scan_environment.h"
#include "features/routing/scan/scanned_app.h"

namespace qv {

// The folders searched, in order; a folder named twice is scanned twice.
std::vector<std::string> desktopEntryDirs(const ScanEnvironment& env);
// Every entry of the folders in scan order; a desktop id found before hides later files of that
// id. Throws ScanCheckError when a folder's existence cannot be checked.
std::vector<DesktopEntryApp> scanDesktopEntries(const ScanEnvironment& env, const IconIndex& icons);
// One file; none when it is unreadable, not UTF-8, hidden, of another type, or names nothing
// that runs.
std::optional<DesktopEntryApp> parseDesktopEntry(const std::string& path, const std::string& desktopId,
                                                 const ScanEnvironment& env, const IconIndex& icons);
// The language of localized names ("ru" for ru_RU.UTF-8); none for no locale, C or POSIX.
std::optional<std::string> desktopNameLanguage(const ScanEnvironment& env);

}  // namespace qv
