#pragma once
// The rows of the Linux application scan: the programs of the desktop's entries and the
// programs running now, each with the exact process name a routing rule will match.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/data_class.h"

namespace qv {

struct ScannedApp {
  std::string processName;                 // empty when the entry has none of its own
  std::string displayName;                 // the row's title
  std::optional<std::string> iconPath;     // a .png or .svg file
  bool system = false;                     // hidden unless "Show system apps" is on
  std::optional<std::string> interpreter;  // installed rows run under an interpreter; none for running rows
  bool viaScript = false;                  // installed rows that start through a shell script
  std::vector<std::string> executablePaths;  // running rows: the distinct paths seen, sorted

  // Can become a rule: runs under a name of its own.
  bool selectable() const { return !interpreter && !processName.empty(); }

  bool operator==(const ScannedApp&) const = default;
  std::size_t hash() const {
    return hashFields<ScannedApp>(processName, displayName, iconPath, system, interpreter, viaScript, executablePaths);
  }
  std::string toString() const;
};

struct AppScanResult {
  std::vector<ScannedApp> installed;  // by display name
  std::vector<ScannedApp> running;    // by display name

  bool operator==(const AppScanResult&) const = default;
  std::size_t hash() const { return hashFields<AppScanResult>(installed, running); }
  std::string toString() const;
};

// One parsed desktop entry.
struct DesktopEntryApp {
  std::string desktopId;    // relative path with "/" as "-": kde4/foo.desktop is kde4-foo.desktop
  std::string processName;  // may be empty
  std::string displayName;  // may be empty
  std::optional<std::string> iconPath;
  bool system = false;
  std::optional<std::string> interpreter;
  bool viaScript = false;

  bool operator==(const DesktopEntryApp&) const = default;
  std::size_t hash() const {
    return hashFields<DesktopEntryApp>(desktopId, processName, displayName, iconPath, system, interpreter, viaScript);
  }
  std::string toString() const;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ScannedApp);
QV_DATA_CLASS_HASH(qv::AppScanResult);
QV_DATA_CLASS_HASH(qv::DesktopEntryApp);
