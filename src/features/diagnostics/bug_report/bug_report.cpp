/*
 * Gathers versions, settings, realtime state and the log into one size-limited text, writes it to
 * a new temporary folder and moves it to Downloads when that can be done. buildAndSaveReport does
 * this work without a widget and turns an exception into a ReportSaveFailed value; saveReport
 * wraps it with toasts and the clipboard. The temporary file is deleted only once a copy exists
 * elsewhere, so the path in ReportSaved is that of a file that was written. Program names and the
 * temporary parent come from bugReportProgramsProvider.
 */
#include "features/diagnostics/bug_report/bug_report.h"

#include <fmt/format.h>
#include <glib.h>

#include <exception>
#include <system_error>

#include "features/diagnostics/bug_report/bug_report_texts.h"
#include "features/diagnostics/core_version/core_version.h"
#include "features/diagnostics/realtime/realtime_report.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/civil_time.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/log_viewer/tech_log_model.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/package_info.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace fs = std::filesystem;

std::string diagnosticsFileName(std::chrono::system_clock::time_point time) {
  // A time that has no civil form falls back to the default fields, so a name is still produced.
  const text::CivilTime t = text::civilTimeOf(time, text::TimeZone::utc).value_or(text::CivilTime{});
  std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}", t.year, t.month, t.day, t.hour, t.minute,
                                  t.second, t.millisecond());
  // With 589123 microseconds the stamp already ends in "589" and gains "123"; with 589000 it stays
  // at three digits.
  if (t.microsecond % 1000 != 0) stamp += fmt::format("{:03}", t.microsecond % 1000);
  return std::string(kDiagnosticsFilePrefix) + stamp + "Z.log";
}

std::string cutToUtf8Bytes(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    // The lead byte tells the length of the character. A stray continuation byte counts as one, so
    // the loop still moves forward on malformed text.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence broken off at the end of the text is taken at the length it has, never past the
    // end.
    length = std::min(length, text.size() - end);
    // "aé" is three bytes: with a limit of 2, "a" fits, but "é" would end at 3, so the result is
    // "a".
    if (end + length > limit) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

fs::path writeDiagnosticsFile(std::string_view text, const fs::path& parent, std::chrono::system_clock::time_point now) {
  const fs::path folder = files::makePrivateTempDir(kDiagnosticsFilePrefix, parent);
  const fs::path file = folder / diagnosticsFileName(now);
  try {
    files::writeFileAtomically(file, text, {.mode = 0600});
  } catch (...) {
    // The error code keeps a failed cleanup from replacing the write error that is rethrown.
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
  // The prefix check guards other folders: for a report lying in Downloads only the file goes, not
  // the folder with all its contents.
  if (folder.filename().string().starts_with(kDiagnosticsFilePrefix)) fs::remove_all(folder, ignored);
}

fs::path copyToDownloads(const fs::path& file, const std::optional<fs::path>& downloads) {
  if (!downloads || !files::isDirectoryNoThrow(*downloads)) return file;
  const fs::path copy = *downloads / file.filename();
  try {
    files::writeFileAtomically(copy, files::readFile(file), {.mode = 0600});
    return copy;
  } catch (const std::exception& error) {
    // A failed copy is logged and not raised, because the report still exists at its first place.
    appLogWrite("diagnostics", fmt::format("report not copied to Downloads: {}", error.what()), AppLogLevel::warning);
    return file;
  }
}

async::Future<std::optional<fs::path>> downloadsFolder(const BugReportPrograms& programs) {
  std::optional<process::RunOutcome> outcome;
  try {
    auto running = process::run(programs.userDirectory, {"DOWNLOAD"}, {.timeLimit = std::chrono::seconds(3)});
    // Only a failure to start is caught here; other errors go on to the caller. The exit status is
    // not looked at, just the output.
    outcome = co_await running;
  } catch (const process::SpawnError&) {
    co_return std::nullopt;
  }
  std::string_view rest = outcome->stdoutText;
  const std::string_view line = text::trim(rest.substr(0, rest.find('\n')));
  // A relative path would depend on the working directory, so only an absolute one is accepted.
  if (line.empty() || line.front() != '/') co_return std::nullopt;
  co_return fs::path(std::string(line));
}

bool openContainingFolder(const BugReportPrograms& programs, const fs::path& file) {
  const std::string folder = file.parent_path().string();
  // The folder is passed as an argument of its own, with no shell between, so spaces in it need no
  // quoting. The array must end in a null pointer.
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

std::string bugReportText(const BugReportFacts& facts, std::string_view exportedLog) {
  const text::CivilTime t = text::civilTimeOf(facts.created, text::TimeZone::utc).value_or(text::CivilTime{});
  std::string out = "Quorvane bug report\n";
  out += fmt::format("Created: {:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  out += fmt::format("App: Quorvane {} (Linux)\n", facts.appVersion.empty() ? "unknown" : facts.appVersion);
  out += fmt::format("Core: {}\n", facts.coreVersion ? "xray " + *facts.coreVersion : "not found");
  out += fmt::format("Transport mode: {}\n", facts.transportMode);
  out += fmt::format("Interface language: {}\n", facts.language);
  out += facts.realtime;
  out += "\nApplication log:\n";
  out += exportedLog;
  out += '\n';
  // The limit covers the whole text. Since the header comes first, an overlong log loses its end
  // and the versions and settings stay.
  return cutToUtf8Bytes(out, kSavedReportLimit);
}

// The language is taken by value to last across the waits; the container is a reference and must
// outlive the returned future.
async::Future<SaveReportOutcome> buildAndSaveReport(state::ProviderContainer& container, std::string language) {
  try {
    const PackageInfo package = container.read(packageInfoProvider);
    const BugReportPrograms programs = container.read(bugReportProgramsProvider);
    auto readingCore = container.read(coreVersionProvider.future());
    const std::optional<std::string> core = co_await readingCore;
    auto readingTransport = container.read(transportModeProvider.future());
    const VpnTransportMode transport = co_await readingTransport;

    const std::vector<AppLogEntry> snapshot = appLogLinesSnapshot();
    std::vector<const AppLogEntry*> lines;
    lines.reserve(snapshot.size());
    // These pointers reach into the snapshot, which must stay alive and unchanged until the export
    // text is made.
    for (const AppLogEntry& entry : snapshot) lines.push_back(&entry);
    std::string version = package.version;
    // "1.4.2" with build "57" becomes "1.4.2+57". An empty version stays empty, so that the report
    // says "unknown".
    if (!version.empty() && !package.buildNumber.empty()) version += "+" + package.buildNumber;
    // One moment serves both the "Created" line and the file name, so the two agree.
    const auto now = std::chrono::system_clock::now();
    const std::string report = bugReportText({.appVersion = version,
                                              .coreVersion = core,
                                              .transportMode = std::string(transportModeWord(transport)),
                                              .language = language,
                                              .realtime = realtimeReportText(readRealtimeReport(container)),
                                              .created = now},
                                             techLogExportText(lines));

    const fs::path written = writeDiagnosticsFile(report, programs.tempRoot.value_or(files::tempDirectory()), now);
    auto finding = downloadsFolder(programs);
    const std::optional<fs::path> downloads = co_await finding;
    const fs::path saved = copyToDownloads(written, downloads);
    // Equal paths mean that no copy was made, and deleting would destroy the only report.
    if (saved != written) deleteDiagnosticsFile(written);
    // The result is ignored: a report that is saved counts as saved even if no folder window
    // opens.
    openContainingFolder(programs, saved);
    appLogWrite("diagnostics", fmt::format("bug report saved ({} bytes)", report.size()));
    co_return ReportSaved{saved};
  } catch (...) {
    co_return ReportSaveFailed{std::current_exception()};
  }
}

async::Future<void> saveReport(Gtk::Widget& context, state::ProviderContainer& container) {
  const WidgetRef ref(context);
  const AppL& l10n = appLOf(context);
  const BugReportTexts& t = bugReportTexts.pick(l10n);
  // Looks the widget up at each call, so a toast asked for after a wait does not touch a widget
  // that is gone.
  const auto toast = [&ref](const std::string& text, ToastOptions options) {
    if (Gtk::Widget* widget = ref.get())
      if (auto service = maybeToastsOf(*widget)) showToast(*service, text, std::move(options));
  };
  toast(std::string(t.collecting), {});
  auto saving = buildAndSaveReport(container, l10n.localeName());
  const SaveReportOutcome outcome = co_await saving;
  // The widget may leave its window during a wait, so this is checked after each one. The report
  // stays saved; only the toasts and the clipboard are skipped.
  if (!ref.shown()) co_return;
  if (const auto* failed = std::get_if<ReportSaveFailed>(&outcome)) {
    toast(std::string(t.failedPrefix) + apiErrorMessage(appLOf(*ref.get()), failed->error), {.tone = QuToastTone::failure});
    co_return;
  }
  const fs::path& file = std::get<ReportSaved>(outcome).file;
  // The clipboard gets the full path, while the toast below shows just the file name.
  auto copying = writeClipboardText(*ref.get(), file.string());
  co_await copying;
  if (!ref.shown()) co_return;
  toast(fmt::format("{}{}{}", t.savedPrefix, file.filename().string(), t.savedSuffix), {.duration = std::chrono::seconds(6)});
}

const state::Provider<BugReportPrograms> bugReportProgramsProvider =
    state::provider([](state::Ref&) { return BugReportPrograms{}; });

}  // namespace qv
