#pragma once
// Turning the core's running byte counters into readings with rates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/clock.h"

namespace qv {

// The counters of one reading of the core's statistics, already summed.
struct TrafficTotals {
  std::int64_t upAll = 0;
  std::int64_t downAll = 0;
  std::int64_t upExit = 0;
  std::int64_t downExit = 0;
  std::map<std::string, TagTraffic> perTag;
  bool operator==(const TrafficTotals&) const = default;
};

// One per statistics source: remembers the previous reading so that each new one carries the
// bytes per second since then. The first reading of a source has rates 0, and a clock that has
// not moved a whole millisecond gives rates 0 rather than a division by zero.
class TrafficRateMeter {
 public:
  explicit TrafficRateMeter(async::Clock& clock = async::currentClock()) : clock_(&clock) {}

  TrafficSample sample(const TrafficTotals& totals, std::optional<std::string> label);
  // The next reading then has nothing to compute rates from (after the app was in the background).
  void forgetLastReading() { lastSampleTime_.reset(); }

 private:
  async::Clock* clock_;
  std::int64_t lastUpTotal_ = 0;
  std::int64_t lastDownTotal_ = 0;
  std::optional<async::MonoTime> lastSampleTime_;
};

}  // namespace qv
