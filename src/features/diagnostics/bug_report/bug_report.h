#pragma once
// The bug report a user saves from the settings: one text file with the application's and the
// core's versions, the settings the connection reads and the application log (redacted for
// export, site addresses hidden), written into an owner-only temporary folder, copied into the
// Downloads folder, the folder opened and the file's path put on the clipboard.
//
//   async::spawn(saveReport(row, container));        // toasts tell the user what happened

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

inline constexpr std::string_view kDiagnosticsFilePrefix = "quorvane-diag-";
// A saved report never grows beyond this many UTF-8 bytes.
inline constexpr std::size_t kSavedReportLimit = 1'024'000;

// "quorvane-diag-2025-03-14T09-26-53-589123Z.log": the UTC time with milliseconds (and
// microseconds when they are not zero), every ":" and "." turned into "-".
std::string diagnosticsFileName(std::chrono::system_clock::time_point time);

// The text cut before the first code point that would take it beyond `limit` bytes; a cut
// never splits a character.
std::string cutToUtf8Bytes(std::string_view text, std::size_t limit);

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

// The first line the finder prints for "DOWNLOAD"; none when it is missing or prints none.
async::Future<std::optional<std::filesystem::path>> downloadsFolder(const BugReportPrograms& programs);
// Starts the opener on the file's folder, detached; whether it started.
bool openContainingFolder(const BugReportPrograms& programs, const std::filesystem::path& file);

// What the report says about this installation, read from the container's values.
struct BugReportFacts {
  std::string appVersion;       // "1.4.2+57", or empty
  std::optional<std::string> coreVersion;
  std::string transportMode;    // "tun" or "proxy"
  std::string language;         // of the interface: "en" or "ru"
  std::string realtime;         // the realtime channel's lines, each ending in a new line
  std::chrono::system_clock::time_point created;
};
// The report's text: its header lines, then the application log exported, within the limit.
std::string bugReportText(const BugReportFacts& facts, std::string_view exportedLog);

struct ReportSaved {
  std::filesystem::path file;
};
struct ReportSaveFailed {
  std::exception_ptr error;
};
using SaveReportOutcome = std::variant<ReportSaved, ReportSaveFailed>;

// Builds, writes and copies the report, opens its folder; never throws.
async::Future<SaveReportOutcome> buildAndSaveReport(state::ProviderContainer& container, std::string language);

// The whole road with its toasts, in the widget's window; the path goes on the clipboard.
// Nothing is shown once the widget has left its window.
async::Future<void> saveReport(Gtk::Widget& context, state::ProviderContainer& container);

}  // namespace qv
