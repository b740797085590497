#pragma once
// The manifest of one published build of the application, as the service describes it, and
// the outcome of comparing it with this installation.
//
//   AppRelease release = normaliseInstallMode(AppRelease::fromJson(body));   // strict read
//   bool newer = currentBuild < release.buildNumber;                          // the only rule
//
// Every member is optional on the wire and a JSON null counts as absent; a member present with
// another type fails the whole read, except "released_at" and "release_notes", which are
// dropped when they are of another type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"
#include "service/models/common/api_time.h"

namespace qv {

struct ReleaseNotes {
  std::string ru;
  std::string en;

  // The "release_notes" member: both texts empty unless it is an object; each text must be
  // text when present.
  static ReleaseNotes fromJson(const nlohmann::json& value);
  bool operator==(const ReleaseNotes&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

inline constexpr std::string_view kInstallModeSelf = "self";
inline constexpr std::string_view kInstallModeNotify = "notify";

struct AppRelease {
  std::string version = "0.0.0";
  std::int64_t buildNumber = 0;
  std::string platform;
  std::int64_t minSupportedBuild = 1;
  std::optional<std::string> installerUrl;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> sizeBytes;
  ReleaseNotes notes;
  std::optional<ApiTime> releasedAt;
  bool mandatory = false;
  std::string installMode{kInstallModeSelf};

  // Reads one JSON object; anything else, or a member of the wrong type, throws
  // json::JsonReadError.
  static AppRelease fromJson(const nlohmann::json& value);
  bool operator==(const AppRelease&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The release as this platform offers it: nothing installs itself here, so every release
// becomes one the user fetches from the download page.
AppRelease normaliseInstallMode(AppRelease release);

struct UpdateCheckResult {
  bool hasUpdate = false;
  std::int64_t currentBuild = 0;
  std::string currentVersion;
  std::optional<AppRelease> release;
  bool checkFailed = false;

  bool operator==(const UpdateCheckResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// This installation's build number text as a decimal integer; 0 when it is not one.
std::int64_t parseBuildNumber(std::string_view text);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ReleaseNotes);
QV_DATA_CLASS_HASH(qv::AppRelease);
QV_DATA_CLASS_HASH(qv::UpdateCheckResult);
