/*
 * Puts the finished report text into a file only its owner can read, and looks after that file
 * until it is deleted. Each report gets a folder of its own whose name starts with the same prefix
 * as the file, and deletion relies on that prefix to tell such a folder from any other. The
 * Downloads folder is asked from an external program, and its absence or a failed copy falls back
 * to the original file. Opening the folder starts another program without waiting for it.
 */
#include "features/diagnostics/report/report_files.h"

#include <fmt/format.h>
#include <glib.h>

#include <exception>
#include <system_error>

#include "features/support/attachments/owner_only_dir.h"
#include "platform/files/files.h"
#include "platform/text/civil_time.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {

namespace fs = std::filesystem;

std::string diagnosticsFileName(std::chrono::system_clock::time_point time) {
  // A time that cannot be converted falls back to a default `CivilTime`, so a name is still
  // produced.
  const text::CivilTime t = text::civilTimeOf(time, text::TimeZone::utc).value_or(text::CivilTime{});
  std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}", t.year, t.month, t.day, t.hour, t.minute,
                                  t.second, t.millisecond());
  // The extra digits appear only when the time is finer than a millisecond: 5.250 seconds ends in
  // "05-250Z.log" and 5.250400 seconds in "05-250400Z.log".
  if (t.microsecond % 1000 != 0) stamp += fmt::format("{:03}", t.microsecond % 1000);
  return std::string(kDiagnosticsFilePrefix) + stamp + "Z.log";
}

fs::path writeDiagnosticsFile(std::string_view text, const fs::path& parent, std::chrono::system_clock::time_point now) {
  const fs::path folder = createOwnerOnlyTempDir(parent, kDiagnosticsFilePrefix);
  const fs::path file = folder / diagnosticsFileName(now);
  try {
    files::writeFileAtomically(file, text, {.mode = 0600});
  } catch (...) {
    // The overload with an error code keeps a failing cleanup from throwing, so the caller gets
    // the original write error.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
  return file;
}

void deleteDiagnosticsFile(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  const fs::path folder = file.parent_path();
  // The prefix check keeps a file stored elsewhere, such as a copy in Downloads, from taking its
  // whole folder with it.
  if (folder.filename().string().starts_with(kDiagnosticsFilePrefix)) fs::remove_all(folder, ignored);
}

// Returns the path where the report can be found: the copy when it was written, otherwise `file`
// itself.
fs::path copyToDownloads(const fs::path& file, const std::optional<fs::path>& downloads) {
  if (!downloads || !files::isDirectoryNoThrow(*downloads)) return file;
  const fs::path copy = *downloads / file.filename();
  try {
    files::writeFileAtomically(copy, files::readFile(file), {.mode = 0600});
    return copy;
  } catch (const std::exception& error) {
    appLogWrite("diagnostics", fmt::format("report not copied to Downloads: {}", error.what()), AppLogLevel::warning);
    return file;
  }
}

async::Future<std::optional<fs::path>> downloadsFolder(const BugReportPrograms& programs) {
  std::optional<process::RunOutcome> outcome;
  try {
    auto running = process::run(programs.userDirectory, {"DOWNLOAD"}, {.timeLimit = std::chrono::seconds(3)});
    outcome = co_await running;
  } catch (const process::SpawnError&) {
    co_return std::nullopt;
  }
  // `rest` and `line` point into `outcome`, which must outlive them. Without a line break `find`
  // gives `npos` and the whole output is taken.
  std::string_view rest = outcome->stdoutText;
  const std::string_view line = text::trim(rest.substr(0, rest.find('\n')));
  // Only an absolute path is accepted, so empty output or a message does not turn into a relative
  // folder.
  if (line.empty() || line.front() != '/') co_return std::nullopt;
  co_return fs::path(std::string(line));
}

// True means only that the opener was started, not that a window appeared.
bool openContainingFolder(const BugReportPrograms& programs, const fs::path& file) {
  const std::string folder = file.parent_path().string();
  gchar* argv[] = {const_cast<gchar*>(programs.opener.c_str()), const_cast<gchar*>(folder.c_str()), nullptr};
  GError* error = nullptr;
  // Without "do not reap" the child runs behind an intermediate process: nothing waits for it.
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

fs::path reportTempRoot(const BugReportPrograms& programs) { return programs.tempRoot.value_or(files::tempDirectory()); }

const state::Provider<BugReportPrograms> bugReportProgramsProvider =
    state::provider([](state::Ref&) { return BugReportPrograms{}; });

}  // namespace qv
