#pragma once
// Summing the core's counters per outbound, from either statistics path.

#include <string_view>
#include <vector>

#include "core/runner/stats/stats_types.h"

namespace qv {

// Sums the "outbound>>>TAG>>>…>>>uplink|downlink" counters; every other name is ignored.
OutboundTotals sumOutboundTraffic(const std::vector<StatsCounter>& counters);

// What "api statsquery" printed: its JSON form or its line form ("name … value"). Throws
// nlohmann::json::parse_error for broken JSON.
OutboundTotals parseStatsqueryOutput(std::string_view output);

// The counters of that output, before summing.
std::vector<StatsCounter> parseStatsqueryCounters(std::string_view output);

}  // namespace qv
