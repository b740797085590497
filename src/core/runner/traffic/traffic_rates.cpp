#include "core/runner/traffic/traffic_rates.h"

#include <algorithm>
#include <chrono>

namespace qv {

TrafficSample TrafficRateMeter::sample(const TrafficTotals& totals, std::optional<std::string> label) {
  const auto now = clock_->monotonicNow();
  TrafficSample out;
  if (lastSampleTime_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastSampleTime_).count();
    if (ms >= 1) {
      // Integer division truncates toward zero; a counter that went back (a core restart behind
      // our back) reads as no traffic rather than a negative rate.
      out.upRate = std::max<std::int64_t>(0, (totals.upAll - lastUpTotal_) * 1000 / ms);
      out.downRate = std::max<std::int64_t>(0, (totals.downAll - lastDownTotal_) * 1000 / ms);
    }
  }
  lastUpTotal_ = totals.upAll;
  lastDownTotal_ = totals.downAll;
  lastSampleTime_ = now;
  out.upTotal = totals.upAll;
  out.downTotal = totals.downAll;
  out.upExit = totals.upExit;
  out.downExit = totals.downExit;
  out.perTag = totals.perTag;
  out.label = std::move(label);
  out.valid = true;
  return out;
}

}  // namespace qv
