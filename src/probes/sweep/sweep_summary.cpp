/*
 * Sorts every reading of the map into counts and name lists in one pass, then joins those into a
 * single log line and picks its level. The totals describe the whole map, while measuredThisPass
 * separates what this sweep did from what it found there. Nothing is changed or kept between
 * calls.
 */
#include "probes/sweep/sweep_summary.h"

#include <fmt/format.h>

#include <vector>

namespace qv {

SweepSummary sweepSummary(const SweepSummaryInput& input, const ReadingsMap& readings) {
  std::size_t ok = 0;
  std::size_t verified = 0;
  std::size_t carried = 0;
  std::size_t measured = 0;
  std::vector<std::string> unreachable;
  std::vector<std::string> never;
  for (const auto& [name, reading] : readings) {
    // A null entry is treated like an unmeasured one; neither adds to a count.
    if (!reading || !reading->measured()) {
      never.push_back(name);
      continue;
    }
    const bool thisPass = input.measuredThisPass.contains(name);
    if (thisPass) {
      ++measured;
    } else if (reading->available) {
      // Earlier failures are not carried over but still appear as unreachable. Two new readings,
      // one refused, beside two older successes give "measured 2/4", 3 ok, 2 carried over and 1
      // unreachable.
      ++carried;
    }
    if (reading->available) {
      ++ok;
      if (reading->level == PingProbeLevel::core) ++verified;
    } else {
      unreachable.push_back(fmt::format("{}: {} ({})", name,
                                        reading->failureKind ? toString(*reading->failureKind) : "other",
                                        reading->error.value_or("")));
    }
  }

  std::vector<std::string> parts;
  bool unverifiedWarning = false;
  if (ok == 0) {
    parts.push_back("0 ok");
  } else if (verified == 0) {
    // Lack of verification raises a warning just when the config pass was allowed and the sweep
    // completed; otherwise there is an ordinary reason for it.
    if (input.configPassAllowed) {
      if (input.completed) {
        parts.push_back(fmt::format("{} ok but NONE config-verified — transport reachability only, which does not prove "
                                    "a tunnel comes up through any of them",
                                    ok));
        unverifiedWarning = true;
      } else {
        parts.push_back(fmt::format("{} ok, none config-verified yet — the sweep ended before its config pass did", ok));
      }
    } else {
      parts.push_back(fmt::format("{} ok, transport-only (a live tunnel bars the config pass)", ok));
    }
  } else {
    parts.push_back(fmt::format("{} ok ({} config-verified)", ok, verified));
  }
  if (carried > 0) parts.push_back(fmt::format("{} carried over, not re-measured this pass", carried));
  if (!unreachable.empty()) parts.push_back(fmt::format("{} unreachable", unreachable.size()));
  if (!never.empty()) parts.push_back(fmt::format("{} never measured ({})", never.size(), fmt::join(never, ", ")));

  std::string text = "sweep " + input.reason;
  if (input.elapsedMs) text += fmt::format(" after {}ms", *input.elapsedMs);
  text += fmt::format(" — measured {}/{} this pass; map now: {}", measured, readings.size(), fmt::join(parts, ", "));
  if (!unreachable.empty()) text += " → " + fmt::format("{}", fmt::join(unreachable, "; "));

  // Carried readings alone leave the level at info.
  const bool warn = !unreachable.empty() || !never.empty() || unverifiedWarning;
  return {std::move(text), warn ? AppLogLevel::warning : AppLogLevel::info};
}

}  // namespace qv
