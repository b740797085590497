#pragma once
// The diagnostics report: the application's state, a snapshot of the machine's network and the
// logs, gathered once into an immutable DiagnosticsReport and rendered to a byte limit (in the
// "diagnostics-render" worker when it is large), or written short for a message's text.
//
//   auto exporter = container.read(diagnosticsExporterProvider);
//   auto building = buildDiagnosticsReport(*exporter, container, nullptr);   // hosts hidden
//   const DiagnosticsReport report = co_await building;
//   auto rendering = renderDiagnosticsReport(report, 1'024'000);
//   const std::string file = co_await rendering;                             // ≤ 1,024,000 bytes

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/host/process_runner.h"
#include "features/diagnostics/report/log_sections.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class HostRedactor;

inline constexpr std::size_t kReportFileLimit = 1'024'000;
inline constexpr std::size_t kRenderWorkerUnits = 32'768;
inline constexpr int kFitPasses = 4;
inline constexpr std::size_t kFitSlack = 4096;
inline constexpr std::size_t kAppLogSectionBytes = 131'072;
inline constexpr std::size_t kPreviousRunSectionBytes = 204'800;
inline constexpr std::size_t kCoreLogSectionBytes = 819'200;
inline constexpr std::size_t kSnapshotUnits = 65'536;
inline constexpr auto kSnapshotCommandLimit = std::chrono::seconds(4);

struct DiagnosticsReport {
  std::string headerText;
  std::string appLogText;
  CollapsedLog coreLog;
  bool coreLogCutBySize = false;
  std::optional<std::string> inMemoryNote;
  std::optional<CollapsedLog> previousRunLog;
  std::optional<std::string> previousRunError;
  // Shared by every rendering of this report, so a host keeps its tag.
  std::shared_ptr<HostRedactor> hostRedactor;
};

// The five network commands, one after another, each filtered and limited to 4 s.
class MachineSnapshot {
 public:
  using Runner = std::function<async::Future<RawProcessResult>(std::string, std::vector<std::string>, async::Duration)>;
  explicit MachineSnapshot(Runner run = runProcess) : run_(std::move(run)) {}
  // The snapshot text; "(snapshot failed: …)" when it fails as a whole.
  async::Future<std::string> take() const;

 private:
  Runner run_;
};

class DiagnosticsExporter {
 public:
  DiagnosticsExporter(MachineSnapshot snapshot, std::function<std::filesystem::path()> logsDir)
      : snapshot_(std::move(snapshot)), logsDir_(std::move(logsDir)) {}
  const MachineSnapshot& snapshot() const { return snapshot_; }
  // The logs folder, where the previous run's core log lies; may throw.
  const std::function<std::filesystem::path()>& logsDir() const { return logsDir_; }

 private:
  MachineSnapshot snapshot_;
  std::function<std::filesystem::path()> logsDir_;
};

extern const state::Provider<std::shared_ptr<const DiagnosticsExporter>> diagnosticsExporterProvider;

// The container must outlive the future. Without a redactor, one that hides hosts is made.
async::Future<DiagnosticsReport> buildDiagnosticsReport(const DiagnosticsExporter& exporter,
                                                        state::ProviderContainer& container,
                                                        std::shared_ptr<HostRedactor> redactor);
// The report file text, at most `limit` bytes as far as four passes reach.
async::Future<std::string> renderDiagnosticsReport(const DiagnosticsReport& report, std::size_t limit);
// The fitting itself (no worker): what renderDiagnosticsReport runs, here or in the worker.
std::string fitDiagnosticsReport(const DiagnosticsReport& report, std::size_t limit);
// One pass for the budget.
std::string renderDiagnosticsPass(const DiagnosticsReport& report, std::size_t budget);
// The UTF-16 units of the report's parts: from kRenderWorkerUnits on, rendering runs in a worker.
std::size_t diagnosticsReportUnits(const DiagnosticsReport& report);
// The report lines with the last 40 app-log records and 120 core-log lines from memory.
async::Future<std::string> buildInlineDiagnostics(const DiagnosticsExporter& exporter,
                                                  state::ProviderContainer& container,
                                                  std::shared_ptr<HostRedactor> redactor);

}  // namespace qv
