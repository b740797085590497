#pragma once
// Which pair of geo databases (geosite.dat, geoip.dat) a core start uses: the set installed
// beside the executable, or a newer release the updater downloaded into the "geo" folder of
// the application data.

#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/json/field_hash.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A release tag: exactly 12 decimal digits (year, month, day, hour, minute); tags compare as
// texts, which orders them in time.
bool isGeoReleaseTag(std::string_view value);

struct GeoDatabaseSet {
  std::string directory;                  // the installation directory or a release folder
  std::optional<std::string> builtInVersion;  // the bundled release, none when unknown
  std::optional<std::string> activeTag;       // the downloaded release in use; none = bundled

  bool operator==(const GeoDatabaseSet&) const = default;
  std::size_t hash() const { return hashOfFields(directory, builtInVersion, activeTag); }
  // "bundled <version>" or "downloaded <tag> (bundled <version>)", "?" for an unknown version.
  std::string toString() const { return displayText(); }
  std::string displayText() const;
};

// Where the databases are looked for. The start-up wires the application-support getter of
// the settings layer; until then the platform's per-application data folder is used.
struct GeoDirectories {
  std::filesystem::path installDirectory;                             // beside the executable
  std::function<std::filesystem::path()> applicationSupportDirectory;  // may throw
};

// The directory of the running executable (links resolved) and the per-application data folder.
GeoDirectories defaultGeoDirectories();
void setGeoDirectories(GeoDirectories directories);
const GeoDirectories& geoDirectories();

// The "geo" folder under the application-support directory, created with its parents.
// Throws files::FileError.
std::filesystem::path geoDownloadDir(const std::filesystem::path& applicationSupportDirectory);

// The 12 digits of a "geo.version" file (blanks around them ignored); none when the file is
// missing, unreadable or holds anything else.
std::optional<std::string> readBuiltInGeoVersion(const std::filesystem::path& file);

// The trimmed text of the download area's "active" marker; none when there is no marker.
// Throws files::FileError when the marker exists but cannot be read.
std::optional<std::string> readActiveGeoMarker(const std::filesystem::path& downloadArea);

// Both "geoip.dat" and "geosite.dat" present in the folder as regular files of one byte or more.
bool hasGeoFiles(const std::filesystem::path& directory);

// The tag of the downloaded release to use: the marker's tag when it is a release tag, newer
// than the bundled version (when that is known) and its folder holds both files; else none.
std::optional<std::string> downloadedGeoTag(const std::filesystem::path& downloadArea,
                                            const std::optional<std::string>& builtInVersion);

// The set a core start should use. Never throws: unexpected trouble with the download area is
// logged and the bundled set used. The result is also kept as lastResolvedGeoSet().
GeoDatabaseSet loadGeoDatabaseSet(const GeoDirectories& directories);

// loadGeoDatabaseSet over geoDirectories(), computed once and handed to every caller until
// clearGeoDatabasesOnce() (the updater clears it after it activates or drops a release).
async::Future<GeoDatabaseSet> geoDatabasesOnce();
void clearGeoDatabasesOnce();

// The set resolved last in this process, for the diagnostics report.
std::optional<GeoDatabaseSet> lastResolvedGeoSet();
// "Geo: " + its display text, or "Geo: not resolved this run".
std::string geoSetDiagnosticsLine();

// Tests only: forgets the shared future, the last set and any directories set.
void resetGeoDatabaseStateForTests();

}  // namespace qv

QV_DATA_CLASS_HASH(qv::GeoDatabaseSet);
