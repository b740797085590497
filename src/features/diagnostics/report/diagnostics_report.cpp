/*
 * Builds the report in two stages: buildDiagnosticsReport collects the header, the network
 * snapshot and the logs into one DiagnosticsReport, and fitDiagnosticsReport turns that into text
 * by calling renderDiagnosticsPass with a shrinking budget until the size fits. Hosts are replaced
 * at the end of a pass, over the joined text, so the log parts kept in the report can still hold
 * them. renderDiagnosticsReport only decides whether the fitting runs in place or in a worker.
 * buildInlineDiagnostics is a separate, shorter path that writes from the logs in memory.
 */
#include "features/diagnostics/report/diagnostics_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "features/diagnostics/netdiag/netdiag.h"
#include "features/diagnostics/report/report_lines.h"
#include "platform/async/worker.h"
#include "platform/text/text.h"
#include "shell/log/app_log_store.h"
#include "shell/log/best_effort.h"
#include "shell/log/log_files.h"
#include "shell/log/record_log.h"
#include "shell/log/redaction.h"
#include "shell/settings/app_dirs.h"

namespace qv {

namespace {

struct SnapshotCommand {
  std::string program;
  std::vector<std::string> args;
};

// The order here is the order of the sections in the snapshot text. Program and arguments together
// also select the output filter in take(), so a changed argument list can change the filtering.
const std::vector<SnapshotCommand>& snapshotCommands() {
  static const std::vector<SnapshotCommand> commands{
      {"ip", {"-brief", "addr"}}, {"ip", {"route"}}, {"ip", {"-6", "route"}}, {"ip", {"rule"}},
      {"resolvectl", {"status"}},
  };
  return commands;
}

// B × N ÷ 1,024,000 below the full budget, N itself at or above it.
std::size_t scaled(std::size_t budget, std::size_t n) {
  // The product is taken in unsigned long long because it can pass 32 bits: a budget of 512,000
  // with n = 819,200 is about 4.2e11 before the division, and gives 409,600.
  if (budget >= kReportFileLimit) return n;
  return static_cast<std::size_t>(static_cast<unsigned long long>(budget) * n / kReportFileLimit);
}

}  // namespace

async::Future<std::string> MachineSnapshot::take() const {
  try {
    std::string out;
    for (const auto& command : snapshotCommands()) {
      out += "### " + command.program;
      for (const auto& a : command.args) out += " " + a;
      out += '\n';
      // The inner try limits a failure to its own command: the section gets an "unavailable" line
      // and the loop goes on. The outer one is left with failures outside a command, such as in
      // the final trimming.
      try {
        auto running = run_(command.program, command.args, kSnapshotCommandLimit);
        const auto result = co_await running;
        const auto output = std::string(text::trimRight(text::decodeUtf8Lossy(result.stdoutBytes)));
        // No exit code means that the time limit ended the command. What it had printed by then is
        // kept, unfiltered, above the note.
        if (!result.exitCode) {
          if (!output.empty()) out += output + "\n";
          out += fmt::format("(timed out after {} s)", kSnapshotCommandLimit.count());
        } else if (*result.exitCode == 0) {
          std::vector<std::string> lines;
          for (auto line : text::split(output, '\n')) lines.emplace_back(line);
          const auto kept = filterNetdiagOutput(std::move(lines), netdiagOutputKind(command.program, command.args));
          out += fmt::format("{}", fmt::join(kept, "\n"));
        } else {
          // A failed command leaves only its exit code; its output is dropped.
          out += fmt::format("(exit {})", *result.exitCode);
        }
      } catch (...) {
        out += "(unavailable: " + async::errorMessage(std::current_exception()) + ")";
      }
      out += '\n';
    }
    auto text = std::string(text::trimRight(out));
    // The limit counts UTF-16 units, and the note is added after the cut, so the result is
    // slightly longer than kSnapshotUnits. 65,536 / 1024 makes the note say 64 KB.
    if (text::utf16Length(text) > kSnapshotUnits) {
      text = std::string(text::cutToUtf16(text, kSnapshotUnits)) +
             fmt::format("\n[... snapshot truncated at {} KB ...]", kSnapshotUnits / 1024);
    }
    co_return text;
  } catch (...) {
    co_return "(snapshot failed: " + async::errorMessage(std::current_exception()) + ")";
  }
}

const state::Provider<std::shared_ptr<const DiagnosticsExporter>> diagnosticsExporterProvider =
    state::provider([](state::Ref&) {
      // The folder is handed over as a function, so it is looked up when a report asks for it and
      // not when the exporter is made.
      return std::make_shared<const DiagnosticsExporter>(MachineSnapshot{},
                                                         [] { return logsDirectory(appSupportDirectory); });
    });

async::Future<DiagnosticsReport> buildDiagnosticsReport(const DiagnosticsExporter& exporter,
                                                        state::ProviderContainer& container,
                                                        std::shared_ptr<HostRedactor> redactor) {
  if (!redactor) redactor = std::make_shared<HostRedactor>(false);
  const auto logsDir = exporter.logsDir();
  // Called before the header and awaited after it, so the two can overlap. take() uses the runner
  // inside the exporter's own snapshot, so the exporter must outlive this future too.
  auto snapshotting = exporter.snapshot().take();
  auto writing = writeReportHeader(container, redactor);
  std::string header = co_await writing;
  header += "\n--- machine snapshot (taken at export, redacted) ---\n";
  const std::string snapshot = co_await snapshotting;
  for (auto line : text::split(snapshot, '\n')) {
    header += redactForExport(line);
    header += '\n';
  }

  auto appReading = readRecordLogTail(recordLog());
  auto appTail = co_await appReading;
  auto& store = appLog();
  auto mirrorReading = readCoreLogMirror(store);
  const auto mirror = co_await mirrorReading;
  // The ring is copied after the mirror has been read, so that lines logged during the reading can
  // still reach the merge.
  const auto merged = mergeMirrorWithRing(mirror, store.snapshot());
  auto previousReading = readPreviousRunCoreLog(logsDir);
  auto previous = co_await previousReading;

  DiagnosticsReport report;
  // The note needs all three: no mirror text, no sink and no rotation under way. Without the last
  // check, a report built during a rotation could claim that the log lives only in memory.
  if (!mirror && !store.hasSink() && !store.isRotating()) {
    report.inMemoryNote = inMemoryCoreLogNote(store.mirrorPath().has_value());
  }
  report.headerText = std::move(header);
  report.appLogText = appTail ? std::move(*appTail) : recordLogMemoryText(recordLog());
  auto folding = collapseCoreLog(merged.value_or(std::string()));
  report.coreLog = co_await folding;
  // Measured on the mirror text as read, before folding, because folding shortens the text and
  // would hide that the reading reached the cut size.
  report.coreLogCutBySize = mirror && text::utf16Length(*mirror) >= kCoreLogCutUnits;
  report.previousRunLog = std::move(previous.log);
  report.previousRunError = std::move(previous.error);
  report.hostRedactor = std::move(redactor);
  co_return report;
}

// Counts the four large texts only; the notes and the previous run's error are left out.
std::size_t diagnosticsReportUnits(const DiagnosticsReport& report) {
  return text::utf16Length(report.headerText) + text::utf16Length(report.appLogText) +
         text::utf16Length(report.coreLog.text) +
         (report.previousRunLog ? text::utf16Length(report.previousRunLog->text) : 0);
}

std::string renderDiagnosticsPass(const DiagnosticsReport& report, std::size_t budget) {
  std::string text = report.headerText;
  writeAppLogSection(text, keepTailBytes(report.appLogText, scaled(budget, kAppLogSectionBytes), "app log"));
  // Rendered before the core log but appended after it: its size must be known first, since the
  // core log gets what the other parts leave.
  std::string previous;
  if (report.previousRunLog) {
    previous = renderPreviousRunSection(*report.previousRunLog, scaled(budget, kPreviousRunSectionBytes));
  } else if (report.previousRunError) {
    previous = "\n--- core-log of the PREVIOUS app run: unavailable (" + *report.previousRunError + ") ---\n";
  }
  const auto used = static_cast<long long>(text.size() + previous.size());
  // The subtraction is signed, so parts larger than the budget clamp to 0 instead of wrapping. At
  // the full 1,024,000, an app log of 131,072 and a previous run of 204,800 leave 688,128 less the
  // header and headings, below the core log's own cap of 819,200.
  const auto coreBudget = static_cast<std::size_t>(
      std::clamp<long long>(static_cast<long long>(budget) - used, 0, static_cast<long long>(scaled(budget, kCoreLogSectionBytes))));
  const auto shown = keepTailBytes(report.coreLog.text, coreBudget, "core log");
  const bool cut = shown != report.coreLog.text || report.coreLogCutBySize;
  writeCoreLogSection(text, shown, report.coreLog, cut, report.inMemoryNote);
  text += previous;
  // Replacing hosts changes the length, so the final size is known only after this step; that is
  // why the caller measures the result and may need another pass.
  auto redacted = report.hostRedactor ? report.hostRedactor->redactHosts(text) : text;
  return stripNulChars(redacted);
}

std::string fitDiagnosticsReport(const DiagnosticsReport& report, std::size_t limit) {
  std::size_t budget = limit;
  std::string text;
  for (int pass = 1; pass <= kFitPasses; ++pass) {
    text = renderDiagnosticsPass(report, budget);
    const auto size = text.size();
    if (size <= limit) break;
    // The overshoot plus a slack is taken off the budget. With a limit of 1,024,000 and a text of
    // 1,030,000 bytes, lower is 6,000 + 4,096 = 10,096 and the next budget 1,013,904. If the last
    // pass is still too long, its text is returned as it is.
    const auto lower = size - limit + kFitSlack;
    budget = budget > lower ? budget - lower : 0;
  }
  return text;
}

async::Future<std::string> renderDiagnosticsReport(const DiagnosticsReport& report, std::size_t limit) {
  if (diagnosticsReportUnits(report) < kRenderWorkerUnits) co_return fitDiagnosticsReport(report, limit);
  // The worker gets its own copy, redactor included: the redactor's tags come from its key, so
  // the copy tags every host as the original does.
  DiagnosticsReport copy = report;
  if (copy.hostRedactor) copy.hostRedactor = std::make_shared<HostRedactor>(*copy.hostRedactor);
  auto rendering = async::runInWorker([copy = std::move(copy), limit] {
    async::detail::setCurrentThreadName("diagnostics-render");
    return fitDiagnosticsReport(copy, limit);
  });
  co_return co_await rendering;
}

async::Future<std::string> buildInlineDiagnostics(const DiagnosticsExporter& exporter,
                                                  state::ProviderContainer& container,
                                                  std::shared_ptr<HostRedactor> redactor) {
  (void)exporter;  // the inline text reads no file and runs no snapshot
  if (!redactor) redactor = std::make_shared<HostRedactor>(false);
  auto writing = writeReportHeader(container, redactor);
  std::string text = co_await writing;
  writeAppLogTail(text, recordLog().history());
  writeCoreLogTail(text, appLog().snapshot());
  // Hosts are replaced once over the whole text, so header and log lines share the same tags.
  co_return stripNulChars(redactor->redactHosts(text));
}

}  // namespace qv
