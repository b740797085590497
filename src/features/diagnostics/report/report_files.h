#pragma once
// The report file on disk: its name, its owner-only temporary folder, its removal, the copy
// into the user's Downloads folder and the opening of the folder it lies in.
//
//   const auto file = writeDiagnosticsFile(text, files::tempDirectory(), system_clock::now());
//   const auto saved = copyToDownloads(file, co_await downloadsFolder(programs));
//   openContainingFolder(programs, saved);
//   deleteDiagnosticsFile(file);            // the file and its "quorvane-diag-…" folder

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr std::string_view kDiagnosticsFilePrefix = "quorvane-diag-";

// "quorvane-diag-2025-03-14T09-26-53-589123Z.log": the UTC time with milliseconds (and
// microseconds when they are not zero), every ":" and "." turned into "-".
std::string diagnosticsFileName(std::chrono::system_clock::time_point time);

// Writes the text into a new owner-only folder "quorvane-diag-…" under `parent`; the file.
std::filesystem::path writeDiagnosticsFile(std::string_view text, const std::filesystem::path& parent,
                                           std::chrono::system_clock::time_point now);
// Removes the file and, when its folder is a report folder, the folder; errors are ignored.
void deleteDiagnosticsFile(const std::filesystem::path& file);

// A copy of the file in `downloads` under its own name; the file itself when there is no
// folder or the copy fails.
std::filesystem::path copyToDownloads(const std::filesystem::path& file, const std::optional<std::filesystem::path>& downloads);

// The programs the report asks of the desktop: the Downloads folder's finder and the opener
// of a folder. Tests point them elsewhere.
struct BugReportPrograms {
  std::string userDirectory = "xdg-user-dir";
  std::string opener = "xdg-open";
  // The parent of the report's temporary folder; none: the system's temporary directory.
  std::optional<std::filesystem::path> tempRoot;
};
extern const state::Provider<BugReportPrograms> bugReportProgramsProvider;

// Where report files are written for these programs.
std::filesystem::path reportTempRoot(const BugReportPrograms& programs);

// The first line the finder prints for "DOWNLOAD"; none when it is missing or prints none.
async::Future<std::optional<std::filesystem::path>> downloadsFolder(const BugReportPrograms& programs);
// Starts the opener on the file's folder, detached; whether it started.
bool openContainingFolder(const BugReportPrograms& programs, const std::filesystem::path& file);

}  // namespace qv
