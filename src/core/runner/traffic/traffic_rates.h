#pragma once
// Turning the core's running byte counters into readings with rates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/clock.h"

namespace qv {

// One per statistics source: remembers the previous reading so that each new one carries the
// bytes per second since then. The first reading of a source has rates 0, and a clock that has
// not moved a whole millisecond gives rates 0 rather than a division by zero.
class TrafficRateMeter {
 public:
  explicit TrafficRateMeter(async::Clock& clock = async::currentClock()) : clock_(&clock) {}

  // `totals` holds the summed counters of one reading (upAll, downAll, upExit, downExit and
  // perTag, as the statistics reader sums them).
  template <class Totals>
  TrafficSample sample(const Totals& totals, std::optional<std::string> label) {
    TrafficSample out = rates(totals.upAll, totals.downAll);
    out.upExit = totals.upExit;
    out.downExit = totals.downExit;
    out.perTag = totals.perTag;
    out.label = std::move(label);
    return out;
  }
  // The next reading then has nothing to compute rates from (after the app was in the background).
  void forgetLastReading() { lastSampleTime_.reset(); }

 private:
  // A valid reading with the totals and the rates since the previous one, remembered for the next.
  TrafficSample rates(std::int64_t upAll, std::int64_t downAll);

  async::Clock* clock_;
  std::int64_t lastUpTotal_ = 0;
  std::int64_t lastDownTotal_ = 0;
  std::optional<async::MonoTime> lastSampleTime_;
};

}  // namespace qv
