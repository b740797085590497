// Building and rendering a diagnostics report over a full-size core log (6 MiB mirror), a
// 3 MiB previous run and a full app log, and the longest stall of the main loop meanwhile,
// beside the floor of reading the same files and writing 1,024,000 bytes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <glib.h>

#include "features/diagnostics/adapters/competing_software.h"
#include "features/diagnostics/core_version/core_version.h"
#include "features/diagnostics/report/diagnostics_report.h"
#include "features/diagnostics/report/report_lines.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/log/app_log_store.h"
#include "shell/log/log_files.h"
#include "shell/log/record_log.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void writeLines(const fs::path& file, std::size_t bytes, std::string_view what) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  std::size_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    const auto line = fmt::format("2025-03-07T10:{:02}:{:02}.000 [info] [xray] [{}] {} tcp:host{}.example.org:443\n",
                                  (i / 60) % 60, i % 60, 100000 + i, what, i % 500);
    out << line;
    written += line.size();
  }
}

// The longest gap between ticks of a 1 ms timer on the main loop while it runs.
struct StallWatch {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  guint id = g_timeout_add(1, &StallWatch::tick, this);
  static gboolean tick(gpointer self) {
    auto* w = static_cast<StallWatch*>(self);
    const auto now = Clock::now();
    w->longest = std::max(w->longest, now - w->last);
    w->last = now;
    return G_SOURCE_CONTINUE;
  }
  ~StallWatch() { g_source_remove(id); }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  files::TempDir dir("qv-report-bench-");
  const auto logs = dir.path() / "logs";
  fs::create_directories(logs);
  async::runUntil(attachAppLogMirror(logs / "app-core.log"));
  async::runUntil(attachRecordLogMirror(logs / "app.log"));
  writeLines(logs / "app-core.log.1", 2 * 1024 * 1024, "rotated");
  writeLines(logs / "app-core.log", 6 * 1024 * 1024, "accepted");
  writeLines(logs / "app-core.prev.log", 3 * 1024 * 1024, "previous");
  writeLines(logs / "app.log", 256 * 1024, "record");

  auto store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  CompetingSoftwareScanner quiet;
  quiet.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
  quiet.procRoot = dir.path() / "no-proc";
  state::ProviderContainer container({
      preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
      packageInfoProvider.overrideWithValue(PackageInfo{"Quorvane", "com.quorvane.app", "1.0.0", "1", ""}),
      coreVersionExecutableProvider.overrideWithValue((dir.path() / "xray").string()),
      conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(quiet)),
  });
  auto exporter = std::make_shared<const DiagnosticsExporter>(
      MachineSnapshot([](std::string, std::vector<std::string>, async::Duration) {
        return async::makeReady(RawProcessResult{0, "1: lo UNKNOWN 127.0.0.1/8", ""});
      }),
      [logs] { return logs; });

  std::printf("diagnostics report over a 6 MiB core log, a 3 MiB previous run and a 256 KiB app log\n");
  std::string rendered;
  Clock::duration build{}, render{}, stall{};
  {
    StallWatch watch;
    const auto started = Clock::now();
    auto building = buildDiagnosticsReport(*exporter, container, nullptr);
    const auto report = async::runUntil(building, std::chrono::seconds(120));
    const auto built = Clock::now();
    auto rendering = renderDiagnosticsReport(report, kReportFileLimit);
    rendered = async::runUntil(rendering, std::chrono::seconds(120));
    render = Clock::now() - built;
    build = built - started;
    stall = watch.longest;
  }
  const auto floorStart = Clock::now();
  std::size_t read = 0;
  for (const auto* name : {"app-core.log.1", "app-core.log", "app-core.prev.log", "app.log"}) {
    read += readFileTail(logs / name, kCoreLogMirrorBytes).size();
  }
  {
    std::ofstream out(dir.path() / "floor.txt", std::ios::binary);
    out << std::string(kReportFileLimit, 'x');
  }
  const auto floor = Clock::now() - floorStart;
  std::printf("  %-34s %9.1f ms\n", "build (lines, snapshot, logs, fold)", ms(build));
  std::printf("  %-34s %9.1f ms    (%zu bytes)\n", "render to 1,024,000 bytes", ms(render), rendered.size());
  std::printf("  %-34s %9.1f ms\n", "longest main-loop stall meanwhile", ms(stall));
  std::printf("  %-34s %9.1f ms    (%zu bytes read)\n", "floor: read the files, write 1 MB", ms(floor), read);
  async::runUntil(appLog().detachMirror());
  async::runUntil(recordLog().detachMirror());
  async::runUntil(store->whenPersisted());
  return 0;
}
