#pragma once
// The log files of a run: launch housekeeping of the logs folder and of old diagnostics files,
// attaching both mirrors, the bounded exit flush, clearing and the sign-out purge.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/async/future.h"

namespace qv {

// Where the application-support directory is; the settings layer provides it.
using AppSupportDirectory = std::function<std::filesystem::path()>;

// <application support>/logs, made (0700, with parents) when missing. Throws on failure.
std::filesystem::path logsDirectory(const AppSupportDirectory& appSupport);
// The system temporary folder (TMPDIR, else /tmp).
std::filesystem::path tempDirectory();
// This user's own folder for what the client creates: "quorvane" in XDG_RUNTIME_DIR when that
// is set, else "quorvane-<uid>" in the temporary folder. Made when missing; one that is a link,
// not a folder, or owned by another user is refused (FileError), and one of this user's is
// restricted to mode 0700 through its descriptor.
std::filesystem::path privateTempDirectory();
// Where that folder is, without making or checking it.
std::filesystem::path privateTempDirectoryPath();

// "quorvane-diag-*", "quorvane-support-*" or "pasted_<12 to 14 digits>.png".
bool isDiagnosticsFileName(std::string_view name);

void rotateLogsAtLaunch(const std::filesystem::path& logsDir);
// Deletes diagnostics files older than 7 days; returns how many.
int sweepDiagnosticsAtLaunch(const std::filesystem::path& logsDir, const std::filesystem::path& tempDir);

// The launch step after the first frame: waits for the stale-core sweep, rotates, sweeps and
// attaches "app-core.log" and "app.log". Never fails.
async::Future<void> attachLogMirrors(AppSupportDirectory appSupport,
                                     std::function<async::Future<void>()> staleCoreSweep = {});

async::Future<void> attachAppLogMirror(std::filesystem::path path);
async::Future<void> attachRecordLogMirror(std::filesystem::path path);
// Bounded at 300 ms for both logs together, even against a flush that hangs.
async::Future<void> flushAppLogForExit();
async::Future<void> clearAppLogStore();
async::Future<void> clearRecordLog();
// The sign-out purge of logs and temporary files. Never fails; failed steps are logged.
async::Future<void> purgeLogsAndTemp(AppSupportDirectory appSupport);

}  // namespace qv
