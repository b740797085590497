/*
 * Turns the service's release manifest into an AppRelease and gives the release and check records
 * their hash and text forms. Reading is lenient about fields, most of which have a default, but
 * needs an object at the top. The install mode is read as sent and changed only by
 * normaliseInstallMode(), a separate step for the caller.
 */
#include "desktop/updater/release/app_release.h"

#include <charconv>

#include "platform/json/json.h"
#include "service/models/common/record_kit.h"

namespace qv {

// Anything but an object, such as plain text, gives empty notes instead of an error. The values
// are listed in the order ru, en, which must match the struct's fields.
ReleaseNotes ReleaseNotes::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return {json::stringOr(value, "ru", ""), json::stringOr(value, "en", "")};
}

std::size_t ReleaseNotes::hash() const { return hashFields<ReleaseNotes>(ru, en); }
std::string ReleaseNotes::toString() const { return DataString("ReleaseNotes").field("ru", ru).field("en", en).str(); }

AppRelease AppRelease::fromJson(const nlohmann::json& value) {
  // The value must be an object; the fields after this are read from it one by one.
  const auto& o = records::requireObjectValue(value, "AppRelease");
  AppRelease r;
  r.version = json::stringOr(o, "version", "0.0.0");
  r.buildNumber = records::intOr(o, "build_number", 0);
  r.platform = json::stringOr(o, "platform", "");
  r.minSupportedBuild = records::intOr(o, "min_supported_build", 1);
  r.installerUrl = json::optString(o, "installer_url");
  // apk_url is only a fallback: when both are present, installer_url is used.
  if (!r.installerUrl) r.installerUrl = json::optString(o, "apk_url");
  r.sha256 = json::optString(o, "sha256");
  r.sizeBytes = records::optInt(o, "size_bytes");
  // Missing and null notes are treated alike and leave the default ones in place.
  if (const auto* notes = json::member(o, "release_notes"); !json::isNullish(notes)) {
    r.notes = ReleaseNotes::fromJson(*notes);
  }
  if (auto released = json::textOf(o, "released_at")) r.releasedAt = parseIso8601(*released);
  r.mandatory = json::boolOr(o, "mandatory", false);
  // A manifest that names no mode reads as self.
  r.installMode = json::stringOr(o, "install_mode", kInstallModeSelf);
  return r;
}

// Covers the same eleven fields as toString(); a field added to the release has to be added to
// both by hand.
std::size_t AppRelease::hash() const {
  return hashFields<AppRelease>(version, buildNumber, platform, minSupportedBuild, installerUrl, sha256, sizeBytes, notes,
                                releasedAt, mandatory, installMode);
}

std::string AppRelease::toString() const {
  return DataString("AppRelease")
      .field("version", version)
      .field("buildNumber", buildNumber)
      .field("platform", platform)
      .field("minSupportedBuild", minSupportedBuild)
      .field("installerUrl", installerUrl)
      .field("sha256", sha256)
      .field("sizeBytes", sizeBytes)
      .field("notes", notes)
      .field("releasedAt", releasedAt)
      .field("mandatory", mandatory)
      .field("installMode", installMode)
      .str();
}

// Whatever mode comes in, notify comes out, so running it twice changes nothing more. The release
// is taken by value, which lets a caller move it in and out without a copy.
AppRelease normaliseInstallMode(AppRelease release) {
  if (release.installMode != kInstallModeNotify) release.installMode = std::string(kInstallModeNotify);
  return release;
}

std::size_t UpdateCheckResult::hash() const {
  return hashFields<UpdateCheckResult>(hasUpdate, currentBuild, currentVersion, release, checkFailed);
}

std::string UpdateCheckResult::toString() const {
  return DataString("UpdateCheckResult")
      .field("hasUpdate", hasUpdate)
      .field("currentBuild", currentBuild)
      .field("currentVersion", currentVersion)
      .field("release", release)
      .field("checkFailed", checkFailed)
      .str();
}

// Accepts a decimal number only if it fills the whole text: "150" gives 150, while "150-beta"
// stops at the dash and gives 0. Empty text, a leading space or plus sign and a number too large
// for 64 bits also give 0, so a caller cannot tell these from a real "0". A minus sign is
// accepted.
std::int64_t parseBuildNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars reports success for a valid beginning, so the end position has to be compared as
  // well.
  if (error != std::errc() || at != end || text.empty()) return 0;
  return value;
}

}  // namespace qv
