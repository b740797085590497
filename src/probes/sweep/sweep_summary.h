#pragma once
// The one line a sweep writes when it ends, over the readings it leaves behind.

#include <optional>
#include <set>
#include <string>

#include "probes/readings/location_reading.h"
#include "shell/log/app_log.h"

namespace qv {

struct SweepSummaryInput {
  std::string reason;                      // "completed", "aborted mid-flight (…)", …
  bool completed = false;
  std::optional<std::int64_t> elapsedMs;   // none when no sweep was running
  bool configPassAllowed = false;
  std::set<std::string> measuredThisPass;  // the names whose readings this sweep made
};

struct SweepSummary {
  std::string text;
  AppLogLevel level = AppLogLevel::info;
};

SweepSummary sweepSummary(const SweepSummaryInput& input, const ReadingsMap& readings);

}  // namespace qv
