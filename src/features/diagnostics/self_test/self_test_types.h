#pragma once
// The words of the connection self-test: the steps in their order, the statuses a step ends
// in, the verdicts, and the rows and state the connection check screen, its step list and the
// diagnostics report read.
//
//   const SelfTestState& s = container.read(selfTestStateProvider);
//   for (const SelfTestRow& row : s.rows) ... formatSelfTestRow(row, true);   // "dns=pass (1.2.3.4 in 5ms)"
//   if (s.verdict) ... toString(*s.verdict);                                   // "healthy"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/data_class.h"

namespace qv {

// Every platform's steps in the order the step list shows them; this one runs nine of them,
// the others never get a row here and count as skipped.
enum class SelfTestStepId {
  tunnel,
  coreDials,
  defaultRoute,
  adapterForwarding,
  pinnedDial,
  entryDial,
  dns,
  httpEgress,
  tunnelBytes,
  conflicts,
  filters,
  service,
  killSwitch,
  clock,
  realtime,
};
std::string_view toString(SelfTestStepId id);

// `warn`: works but needs attention; `skipped`: not measured, never a failure.
enum class SelfTestStatus { pending, running, pass, warn, fail, skipped };
std::string_view toString(SelfTestStatus status);

enum class SelfTestVerdict {
  healthy,
  notConnected,
  routeBypassed,
  adapterForwarding,
  machineBlocksEgress,
  entryUnreachable,
  coreCannotDial,
  tunnelDead,
  interferenceSuspected,
  inconclusive,
};
std::string_view toString(SelfTestVerdict verdict);

struct SelfTestRow {
  // Short: shown under the row. Two are read back: "route:<family>:<kind>:<device>" of the
  // default route and "skewed:<minutes>" of the clock.
  std::optional<std::string> detail;
  SelfTestStepId id = SelfTestStepId::tunnel;
  SelfTestStatus status = SelfTestStatus::pending;
  bool operator==(const SelfTestRow&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// What a step's body gives: the row's detail and status, and a longer measurement for the log.
struct SelfTestStepResult {
  std::optional<std::string> detail;
  std::optional<std::string> note;
  SelfTestStatus status = SelfTestStatus::skipped;
  bool operator==(const SelfTestStepResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct SelfTestState {
  bool running = false;
  std::vector<SelfTestRow> rows;  // in run order
  std::optional<SelfTestVerdict> verdict;
  // The network filters other platforms find; always empty here.
  std::vector<std::string> interceptors;
  bool operator==(const SelfTestState&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The status of the first row with the id; skipped without one.
SelfTestStatus stepStatusIn(const std::vector<SelfTestRow>& rows, SelfTestStepId id);
// Where traffic is lost, from the rows; the first rule that applies decides.
SelfTestVerdict decideSelfTestVerdict(const std::vector<SelfTestRow>& rows);
// "<id>=<status>", and " (<detail>)" when details are wanted and the row has one.
std::string formatSelfTestRow(const SelfTestRow& row, bool withDetail);
// "Self-test: <verdict>", "Interceptors: none" and a line per row with its detail, each line
// ended by a line break: what the connection check hands to support or to the saved report.
std::string selfTestSummary(SelfTestVerdict verdict, const std::vector<SelfTestRow>& rows);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SelfTestRow);
QV_DATA_CLASS_HASH(qv::SelfTestStepResult);
QV_DATA_CLASS_HASH(qv::SelfTestState);
