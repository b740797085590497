/*
 * Groups swallowed errors by label and type name in one tally for the whole process and turns them
 * into a single warning. Probes add to it through recordProbeError; flushProbeErrorTally takes the
 * summary, which also empties the tally, and logs it unless it is blank.
 */
#include "probes/tally/probe_error_tally.h"

#include <fmt/format.h>

#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {

void ProbeErrorTally::record(std::string_view label, const std::exception_ptr& error) {
  const std::string key = fmt::format("{}: {}", label, errorTypeName(error));
  // A linear search keeps the keys in the order they first came.
  for (auto& [name, count] : entries_) {
    if (name == key) {
      ++count;
      return;
    }
  }
  entries_.emplace_back(key, 1);
}

std::string ProbeErrorTally::takeSummary() {
  if (entries_.empty()) return {};
  std::int64_t total = 0;
  std::string items;
  for (const auto& [key, count] : entries_) {
    total += count;
    if (!items.empty()) items += "; ";
    // A single error carries no multiplier: counts of 2 and 1 give "a ×2; b" and a total of 3.
    items += count == 1 ? key : fmt::format("{} ×{}", key, count);
  }
  entries_.clear();
  return fmt::format("probe primitives swallowed {} unexpected error(s) — {}", total, items);
}

ProbeErrorTally& probeErrorTally() {
  static ProbeErrorTally tally;
  return tally;
}

void recordProbeError(std::string_view label, const std::exception_ptr& error) { probeErrorTally().record(label, error); }

void flushProbeErrorTally() {
  const std::string summary = probeErrorTally().takeSummary();
  if (!summary.empty()) appLogWrite("ping", summary, AppLogLevel::warning);
}

void resetProbeErrorTallyForTests() { probeErrorTally() = ProbeErrorTally(); }

}  // namespace qv
