#include "core/runner/traffic/traffic_rates.h"

#include <algorithm>
#include <chrono>

namespace qv {

TrafficSample TrafficRateMeter::rates(std::int64_t upAll, std::int64_t downAll) {
  const auto now = clock_->monotonicNow();
  TrafficSample out;
  if (lastSampleTime_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastSampleTime_).count();
    if (ms >= 1) {
      // Integer division truncates toward zero; a counter that went back (a core restart behind
      // our back) reads as no traffic rather than a negative rate.
      out.upRate = std::max<std::int64_t>(0, (upAll - lastUpTotal_) * 1000 / ms);
      out.downRate = std::max<std::int64_t>(0, (downAll - lastDownTotal_) * 1000 / ms);
    }
  }
  lastUpTotal_ = upAll;
  lastDownTotal_ = downAll;
  lastSampleTime_ = now;
  out.upTotal = upAll;
  out.downTotal = downAll;
  out.valid = true;
  return out;
}

}  // namespace qv
