#include "shell/settings/prefs_repair.h"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "service/device/id_file/device_id_file.h"
#include "shell/log/app_log.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/error_type_name.h"
#include "shell/settings/prefs_access.h"

namespace qv {

namespace fs = std::filesystem;

std::string toString(PrefsFileState state) {
  switch (state) {
    case PrefsFileState::absent:
      return "absent";
    case PrefsFileState::healthy:
      return "healthy";
    case PrefsFileState::quarantined:
      return "quarantined";
  }
  return "absent";
}

bool isPrefsJsonReadable(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (!text::isValidUtf8(bytes)) return false;
  const auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  return !parsed.is_discarded() && parsed.is_object();
}

fs::path prefsQuarantinePath(const fs::path& file) { return fs::path(file.string() + ".corrupt"); }

namespace {

// Keeps the salvaged id unless "device_id" already holds a well-formed one. Nothing here may
// stop the quarantine: a failure just ends the step.
async::Future<void> keepSalvagedHwid(fs::path dataDirectory, std::string salvaged) {
  try {
    DeviceIdFileStore store([dataDirectory] { return async::makeReady(dataDirectory); });
    auto existingFuture = readHwidFile(store);
    auto existing = co_await existingFuture;
    if (isHwidShaped(existing)) co_return;
    auto writeFuture = writeHwidFile(store, salvaged);
    co_await writeFuture;
  } catch (...) {
  }
}

void moveAside(const fs::path& file, const fs::path& quarantine) {
  if (std::rename(file.c_str(), quarantine.c_str()) == 0) return;
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

async::Future<PrefsFileState> repairPrefsFileIn(fs::path dataDirectory) {
  try {
    const fs::path file = dataDirectory / kPrefsFileName;
    const auto bytes = files::readFileIfExists(file);
    if (!bytes) co_return PrefsFileState::absent;
    if (isPrefsJsonReadable(*bytes)) co_return PrefsFileState::healthy;

    const auto salvaged = salvageHwidFromPrefs(*bytes, kPrefsKeyPrefix);
    if (salvaged) {
      auto keeping = keepSalvagedHwid(dataDirectory, *salvaged);
      co_await keeping;
    }
    const fs::path quarantine = prefsQuarantinePath(file);
    moveAside(file, quarantine);

    std::string message = fmt::format("settings file was unreadable ({} bytes", bytes->size());
    if (isAllZeroBytes(*bytes)) message += ", all NUL";
    message += ") — moved to " + quarantine.filename().string() + ", starting with defaults; HWID ";
    message += salvaged ? maskSecret(salvaged) + " salvaged" : std::string("not recoverable from it");
    appLogWrite("prefs", message, AppLogLevel::warning);
    co_return PrefsFileState::quarantined;
  } catch (...) {
    appLogWrite("prefs", "settings file check failed: " + errorTypeName(std::current_exception()),
                AppLogLevel::warning);
    co_return PrefsFileState::absent;
  }
}

async::Future<PrefsFileState> repairPrefsFile() {
  fs::path directory;
  try {
    directory = appSupportDirectory();
  } catch (...) {
    appLogWrite("prefs", "settings file check failed: " + errorTypeName(std::current_exception()),
                AppLogLevel::warning);
    return async::makeReady(PrefsFileState::absent);
  }
  return repairPrefsFileIn(std::move(directory));
}

}  // namespace qv
