/*
 * Turns the self-test's enums and data types into text and hashes, and reduces a finished list of
 * rows to one verdict. decideSelfTestVerdict asks stepStatusIn for each status it needs, so a step
 * without a row counts as skipped and the order of the rows matters just where an id occurs twice.
 * selfTestSummary builds its text from the verdict it is handed and formatSelfTestRow; it does not
 * work out the verdict itself. Nothing here keeps state between calls.
 */
#include "features/diagnostics/self_test/self_test_types.h"

namespace qv {

// The switch has no default, so a compiler with switch warnings on can point at an enumerator
// added without a word. The return after it serves values outside the enum.
std::string_view toString(SelfTestStepId id) {
  switch (id) {
    case SelfTestStepId::tunnel: return "tunnel";
    case SelfTestStepId::coreDials: return "coreDials";
    case SelfTestStepId::defaultRoute: return "defaultRoute";
    case SelfTestStepId::adapterForwarding: return "adapterForwarding";
    case SelfTestStepId::pinnedDial: return "pinnedDial";
    case SelfTestStepId::entryDial: return "entryDial";
    case SelfTestStepId::dns: return "dns";
    case SelfTestStepId::httpEgress: return "httpEgress";
    case SelfTestStepId::tunnelBytes: return "tunnelBytes";
    case SelfTestStepId::conflicts: return "conflicts";
    case SelfTestStepId::filters: return "filters";
    case SelfTestStepId::service: return "service";
    case SelfTestStepId::killSwitch: return "killSwitch";
    case SelfTestStepId::clock: return "clock";
    case SelfTestStepId::realtime: return "realtime";
  }
  return "tunnel";
}

std::string_view toString(SelfTestStatus status) {
  switch (status) {
    case SelfTestStatus::pending: return "pending";
    case SelfTestStatus::running: return "running";
    case SelfTestStatus::pass: return "pass";
    case SelfTestStatus::warn: return "warn";
    case SelfTestStatus::fail: return "fail";
    case SelfTestStatus::skipped: return "skipped";
  }
  return "pending";
}

std::string_view toString(SelfTestVerdict verdict) {
  switch (verdict) {
    case SelfTestVerdict::healthy: return "healthy";
    case SelfTestVerdict::notConnected: return "notConnected";
    case SelfTestVerdict::routeBypassed: return "routeBypassed";
    case SelfTestVerdict::adapterForwarding: return "adapterForwarding";
    case SelfTestVerdict::machineBlocksEgress: return "machineBlocksEgress";
    case SelfTestVerdict::entryUnreachable: return "entryUnreachable";
    case SelfTestVerdict::coreCannotDial: return "coreCannotDial";
    case SelfTestVerdict::tunnelDead: return "tunnelDead";
    case SelfTestVerdict::interferenceSuspected: return "interferenceSuspected";
    case SelfTestVerdict::inconclusive: return "inconclusive";
  }
  return "inconclusive";
}

// Covers the fields that the defaulted == compares. Hashing anything == ignores would let equal
// rows hash differently and get lost in hashed containers.
std::size_t SelfTestRow::hash() const { return hashFields<SelfTestRow>(detail, id, status); }

std::string SelfTestRow::toString() const {
  return DataString("SelfTestRow").field("detail", detail).field("id", id).field("status", status).str();
}

std::size_t SelfTestStepResult::hash() const { return hashFields<SelfTestStepResult>(detail, note, status); }

std::string SelfTestStepResult::toString() const {
  return DataString("SelfTestStepResult").field("detail", detail).field("note", note).field("status", status).str();
}

std::size_t SelfTestState::hash() const { return hashFields<SelfTestState>(running, rows, verdict, interceptors); }

std::string SelfTestState::toString() const {
  return DataString("SelfTestState")
      .field("running", running)
      .field("rows", rows)
      .field("verdict", verdict)
      .field("interceptors", interceptors)
      .str();
}

// A linear search in which the first match wins. A missing id gives skipped, which is neither pass
// nor fail, so rules that ask for one of those do not fire on it.
SelfTestStatus stepStatusIn(const std::vector<SelfTestRow>& rows, SelfTestStepId id) {
  for (const auto& row : rows) {
    if (row.id == id) return row.status;
  }
  return SelfTestStatus::skipped;
}

// The order of the rules is the logic: causes outside the tunnel are ruled out before the tunnel
// is blamed. With tunnel and pinnedDial both failed the answer is machineBlocksEgress, not
// notConnected.
SelfTestVerdict decideSelfTestVerdict(const std::vector<SelfTestRow>& rows) {
  using enum SelfTestStatus;
  const auto st = [&](SelfTestStepId id) { return stepStatusIn(rows, id); };
  if (st(SelfTestStepId::pinnedDial) == fail) return SelfTestVerdict::machineBlocksEgress;
  if (st(SelfTestStepId::entryDial) == fail) {
    // Blaming the entry takes proof that another dial got out. A pinnedDial that was skipped or
    // has no row is no such proof, so the machine is blamed.
    return st(SelfTestStepId::pinnedDial) == pass ? SelfTestVerdict::entryUnreachable
                                                  : SelfTestVerdict::machineBlocksEgress;
  }
  // The core's last dial error is never cleared while the session runs: once a web request
  // through the tunnel has passed, an old refusal says nothing about it.
  if (st(SelfTestStepId::coreDials) == fail && st(SelfTestStepId::httpEgress) != pass) {
    return st(SelfTestStepId::pinnedDial) == pass && st(SelfTestStepId::entryDial) == pass
               ? SelfTestVerdict::coreCannotDial
               : SelfTestVerdict::machineBlocksEgress;
  }
  if (st(SelfTestStepId::tunnel) == fail) return SelfTestVerdict::notConnected;
  if (st(SelfTestStepId::defaultRoute) == fail) return SelfTestVerdict::routeBypassed;
  // Only a fail counts as lost traffic here: tunnelBytes=warn with httpEgress=pass is still
  // healthy. If httpEgress is skipped or warned, nothing proves the path and the verdict stays
  // inconclusive.
  if (st(SelfTestStepId::httpEgress) != fail && st(SelfTestStepId::tunnelBytes) != fail) {
    return st(SelfTestStepId::httpEgress) == pass ? SelfTestVerdict::healthy : SelfTestVerdict::inconclusive;
  }
  // From here on httpEgress or tunnelBytes has failed; the remaining rules look for an
  // explanation, and tunnelDead is what is left without one.
  if (st(SelfTestStepId::adapterForwarding) == warn) return SelfTestVerdict::adapterForwarding;
  if (st(SelfTestStepId::conflicts) == warn || st(SelfTestStepId::filters) == warn) {
    return SelfTestVerdict::interferenceSuspected;
  }
  return SelfTestVerdict::tunnelDead;
}

std::string formatSelfTestRow(const SelfTestRow& row, bool withDetail) {
  // The string_view words are copied into strings because + does not join a string_view with a
  // literal.
  std::string out = std::string(toString(row.id)) + "=" + std::string(toString(row.status));
  if (withDetail && row.detail) out += " (" + *row.detail + ")";
  return out;
}

std::string selfTestSummary(SelfTestVerdict verdict, const std::vector<SelfTestRow>& rows) {
  std::string out = "Self-test: " + std::string(toString(verdict)) + "\n";
  // Fixed text: the function receives no interceptors to list.
  out += "Interceptors: none\n";
  for (const auto& row : rows) out += formatSelfTestRow(row, true) + "\n";
  return out;
}

}  // namespace qv
