/*
 * Chooses the directory of geo databases for a core start and remembers the choice. A load reads
 * the bundled version, then the download area's marker, and takes the marked release only if it
 * passes each check; otherwise the bundled set stands. One main-thread state holds the
 * directories, the shared future and the last result. Directories must be set before the first
 * shared load to have an effect on it.
 */
#include "core/config/geo/geo_database_set.h"

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace qv {

namespace fs = std::filesystem;

namespace {

// The error's class name without its namespaces ("FileError"), as the warning names it.
std::string failureTypeName(const std::exception& error) {
  // On a reference to a polymorphic class, typeid gives the class that was thrown, not
  // std::exception.
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler returns memory from malloc, hence std::free as the deleter. If it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (const auto cut = name.rfind("::"); cut != std::string::npos) name.erase(0, cut + 2);
  return name;
}

// The three parts change separately: clearing the shared future leaves the directories and the
// last result in place.
struct GeoSetState {
  std::optional<GeoDirectories> directories;
  std::optional<async::Future<GeoDatabaseSet>> once;
  std::optional<GeoDatabaseSet> lastResolved;
};

// Main-thread state, like every provider of the application.
GeoSetState& state() {
  static GeoSetState instance;
  return instance;
}

}  // namespace

bool isGeoReleaseTag(std::string_view value) {
  return value.size() == 12 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string GeoDatabaseSet::displayText() const {
  const std::string bundled = builtInVersion.value_or("?");
  if (!activeTag) return "bundled " + bundled;
  return "downloaded " + *activeTag + " (bundled " + bundled + ")";
}

GeoDirectories defaultGeoDirectories() {
  GeoDirectories directories;
  std::error_code error;
  const fs::path executable = fs::canonical("/proc/self/exe", error);
  // Without a resolved link the working directory stands in; this overload reports failure through
  // the error code and returns an empty path.
  directories.installDirectory = error ? fs::current_path(error) : executable.parent_path();
  directories.applicationSupportDirectory = [] { return files::xdgDataHome() / "com.quorvane.app"; };
  return directories;
}

// A result already shared is kept, so new directories count only after clearGeoDatabasesOnce().
void setGeoDirectories(GeoDirectories directories) { state().directories = std::move(directories); }

// Defaults are worked out on first use and then stored. The reference points into the shared state
// and must not be held across a reset.
const GeoDirectories& geoDirectories() {
  auto& s = state();
  if (!s.directories) s.directories = defaultGeoDirectories();
  return *s.directories;
}

fs::path geoDownloadDir(const fs::path& applicationSupportDirectory) {
  return files::ensureDirectory(applicationSupportDirectory / "geo");
}

std::optional<std::string> readBuiltInGeoVersion(const fs::path& file) {
  // A version file is 12 digits and a line feed; anything much longer is not one.
  const auto content = files::tryReadFile(file, 256);
  if (!content) return std::nullopt;
  const std::string_view version = text::trim(*content);
  if (!isGeoReleaseTag(version)) return std::nullopt;
  return std::string(version);
}

std::optional<std::string> readActiveGeoMarker(const fs::path& downloadArea) {
  const auto content = files::readFileIfExists(downloadArea / "active");
  if (!content) return std::nullopt;
  return std::string(text::trim(*content));
}

bool hasGeoFiles(const fs::path& directory) {
  for (const char* name : {"geoip.dat", "geosite.dat"}) {
    const auto info = files::statEntry(directory / name);
    if (!info || info->type != files::EntryType::file || info->size < 1) return false;
  }
  return true;
}

std::optional<std::string> downloadedGeoTag(const fs::path& downloadArea, const std::optional<std::string>& builtInVersion) {
  const auto tag = readActiveGeoMarker(downloadArea);
  // The tag becomes a folder name below, so anything but 12 digits is turned away before a path is
  // built from it.
  if (!tag || !isGeoReleaseTag(*tag)) return std::nullopt;
  // With equal lengths, text order is number order: "202602020000" beats "202501010000" at the
  // fourth digit. An equal tag keeps the bundled set.
  if (builtInVersion && !(*tag > *builtInVersion)) return std::nullopt;
  if (!hasGeoFiles(downloadArea / *tag)) return std::nullopt;
  return tag;
}

GeoDatabaseSet loadGeoDatabaseSet(const GeoDirectories& directories) {
  const auto builtInVersion = readBuiltInGeoVersion(directories.installDirectory / "geo.version");
  // The bundled set is complete before the download area is touched, so a throw at any later step
  // leaves a usable result.
  GeoDatabaseSet result{directories.installDirectory.string(), builtInVersion, std::nullopt};
  try {
    // Thrown only to reach the handler below, so a getter that was not set is logged like any
    // other trouble.
    if (!directories.applicationSupportDirectory) throw std::runtime_error("no application-support directory");
    const fs::path area = geoDownloadDir(directories.applicationSupportDirectory());
    if (auto tag = downloadedGeoTag(area, builtInVersion)) {
      // Braced initializers are evaluated left to right, so the path is built from the tag before
      // the tag is moved away.
      result = GeoDatabaseSet{(area / *tag).string(), builtInVersion, std::move(tag)};
    }
  } catch (const std::exception& error) {
    appLogWrite("geo",
                fmt::format("downloaded geo databases unreadable ({}) — using the bundled ones", failureTypeName(error)),
                AppLogLevel::warning);
  }
  // Set on both paths and by direct calls too, so the diagnostics line can be newer than the
  // shared future.
  state().lastResolved = result;
  return result;
}

async::Future<GeoDatabaseSet> geoDatabasesOnce() {
  auto& s = state();
  // The load runs inside the first call, on the caller's thread; later calls do no file work.
  if (!s.once) s.once = async::makeReady(loadGeoDatabaseSet(geoDirectories()));
  return *s.once;
}

void clearGeoDatabasesOnce() { state().once.reset(); }

std::optional<GeoDatabaseSet> lastResolvedGeoSet() { return state().lastResolved; }

std::string geoSetDiagnosticsLine() {
  const auto set = lastResolvedGeoSet();
  return set ? "Geo: " + set->displayText() : std::string("Geo: not resolved this run");
}

void resetGeoDatabaseStateForTests() { state() = GeoSetState{}; }

}  // namespace qv
