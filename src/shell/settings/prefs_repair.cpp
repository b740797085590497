#include "shell/settings/prefs_repair.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "service/device/id_file/device_id_file.h"
#include "shell/log/app_log.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/error_type_name.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"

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
    case PrefsFileState::damagedKept:
      return "damagedKept";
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

// Makes sure the installation's id is on disk before the file that holds the only other copy
// of it moves away: true when "device_id" already holds a well-formed id or now holds the
// salvaged one (read back after the write). A failure gives false and its reason.
async::Future<bool> keepSalvagedHwid(fs::path dataDirectory, std::string salvaged, std::string* failure) {
  try {
    DeviceIdFileStore store([dataDirectory] { return async::makeReady(dataDirectory); });
    auto existingFuture = readHwidFile(store);
    auto existing = co_await existingFuture;
    if (isHwidShaped(existing)) co_return true;
    auto writeFuture = writeHwidFile(store, salvaged);
    const bool written = co_await writeFuture;
    auto checkFuture = readHwidFile(store);
    const auto check = co_await checkFuture;
    if (written && check == salvaged) co_return true;
    *failure = written ? "it did not read back" : "the write failed";
  } catch (...) {
    *failure = errorTypeName(std::current_exception());
  }
  co_return false;
}

// Renames without replacing: an earlier quarantine under the same name stays.
int renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name, then the first one dropped.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

struct MovedAside {
  std::optional<fs::path> to;  // none: the file is where it was
  std::string failure;
};

// Moves the damaged file to its quarantine name, or the first free numbered one after it
// (".corrupt.1", ".corrupt.2", …). The file itself is never deleted: when no move works it
// stays where it is.
MovedAside moveAside(const fs::path& file) {
  constexpr int kMostQuarantines = 1000;
  const fs::path first = prefsQuarantinePath(file);
  for (int n = 0; n < kMostQuarantines; ++n) {
    const fs::path candidate = n == 0 ? first : fs::path(first.string() + "." + std::to_string(n));
    const int error = renameNoReplace(file, candidate);
    if (error == 0) return {candidate, {}};
    if (error != EEXIST && error != ENOTEMPTY && error != EISDIR) return {std::nullopt, std::strerror(error)};
  }
  return {std::nullopt, fmt::format("{} earlier quarantines are in the way", kMostQuarantines)};
}

void removeStaleStagingFile(const fs::path& file) {
  const fs::path staging = file.string() + ".tmp";
  const auto info = files::statEntry(staging);
  if (!info || (info->type != files::EntryType::file && info->type != files::EntryType::symlink)) return;
  try {
    // No write is running yet: the store opens after this check. A staging file now is what a
    // write that was killed left behind; the settings file itself was not touched by it.
    if (files::removePath(staging) == files::RemoveResult::removed)
      appLogWrite("prefs", fmt::format("removed {} ({} bytes) left by an interrupted write", staging.filename().string(),
                                       info->size));
  } catch (...) {
    appLogWrite("prefs",
                fmt::format("could not remove {} left by an interrupted write ({})", staging.filename().string(),
                            errorTypeName(std::current_exception())),
                AppLogLevel::warning);
  }
}

}  // namespace

async::Future<PrefsFileState> repairPrefsFileIn(fs::path dataDirectory) {
  try {
    const fs::path file = dataDirectory / kPrefsFileName;
    removeStaleStagingFile(file);
    const auto bytes = files::readFileIfExists(file);
    if (!bytes) co_return PrefsFileState::absent;
    if (isPrefsJsonReadable(*bytes)) co_return PrefsFileState::healthy;

    std::string message = fmt::format("settings file was unreadable ({} bytes", bytes->size());
    if (isAllZeroBytes(*bytes)) message += ", all NUL";
    message += ")";

    const auto salvaged = salvageHwidFromPrefs(*bytes, kPrefsKeyPrefix, settings::persistentHwid.key);
    std::string hwidFailure;
    bool hwidSafe = true;
    if (salvaged) {
      auto keeping = keepSalvagedHwid(dataDirectory, *salvaged, &hwidFailure);
      hwidSafe = co_await keeping;
    }
    if (!hwidSafe) {
      // The file holds the only copy of the id: it stays until the id can be stored.
      message += fmt::format(" — HWID {} salvaged but could not be stored ({}), so the file is left in place; "
                             "starting with defaults",
                             maskSecret(salvaged), hwidFailure);
      appLogWrite("prefs", message, AppLogLevel::warning);
      co_return PrefsFileState::damagedKept;
    }
    const std::string hwid = salvaged ? maskSecret(salvaged) + " salvaged" : std::string("not recoverable from it");
    const auto moved = moveAside(file);
    if (!moved.to) {
      message += " — could not be moved aside (" + moved.failure + "), so it is left in place; starting with "
                 "defaults; HWID " + hwid;
      appLogWrite("prefs", message, AppLogLevel::warning);
      co_return PrefsFileState::damagedKept;
    }
    message += " — moved to " + moved.to->filename().string() + ", starting with defaults; HWID " + hwid;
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
