#pragma once
// The lines at the top of every diagnostics report: the title and one short English line for
// each part of the application's state, read from the providers without subscribing and with
// a time limit on every outside query.
//
//   auto writing = writeReportHeader(container, redactor);
//   out += co_await writing;   // "=== Quorvane diagnostics ===\nApp: v1.4.2+57\n..."

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/host/process_runner.h"
#include "core/runner/traffic/session_traffic.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class HostRedactor;

inline constexpr auto kDataPlaneLimit = std::chrono::seconds(4);
inline constexpr auto kConflictScanLimit = std::chrono::seconds(12);
inline constexpr auto kCoreVersionLimit = std::chrono::seconds(3);
inline constexpr auto kGetcapLimit = std::chrono::seconds(3);
inline constexpr auto kStalledQueryAfter = std::chrono::seconds(3);
inline constexpr int kDefaultMixedPort = 10808;

// What the lines read from the host; tests point these at their own.
struct ReportHostFacts {
  std::function<std::string()> osVersion;   // "Linux 6.1.0-18-amd64 #1 SMP ..."
  std::function<std::string()> localeName;  // "en_US.UTF-8"
  // Where getcap is looked for first; the search path is asked after them.
  std::vector<std::string> getcapPaths{"/usr/sbin/getcap", "/sbin/getcap"};
  std::function<async::Future<RawProcessResult>(std::string, std::vector<std::string>, async::Duration)> run =
      runProcess;
};
ReportHostFacts defaultReportHostFacts();
extern const state::Provider<ReportHostFacts> reportHostFactsProvider;

// "cap_net_admin ok", getcap's own text, "NONE (needs setcap cap_net_admin+ep)", "xray missing",
// "? (getcap timed out)" or "? (getcap unavailable)".
async::Future<std::string> coreCapabilityVerdict(std::string corePath, ReportHostFacts host);

// The Data-plane line of one traffic reading; none is a session without a snapshot.
std::string dataPlaneText(const std::optional<SessionTraffic>& traffic);

// The report lines, each followed by a line break; finishes when the slowest query has
// answered or timed out. The container must outlive the future.
async::Future<std::string> writeReportHeader(state::ProviderContainer& container,
                                             std::shared_ptr<HostRedactor> redactor);

}  // namespace qv
