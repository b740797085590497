#pragma once
// Test-only: the last sweep's readings as a connect sees them, every named row answered on
// loopback with the given latency.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "connection/pipeline/connect_pipeline.h"
#include "platform/async/clock.h"

namespace qv::test {

inline state::Override answeredReadingsOverride(std::initializer_list<std::pair<const char*, int>> rows) {
  std::vector<std::pair<std::string, int>> kept(rows.begin(), rows.end());
  return readingsSnapshotProvider.overrideWithValue(std::function<ReadingsMapPtr()>([kept] {
    auto map = std::make_shared<ReadingsMap>();
    for (const auto& [name, ms] : kept) {
      LocationReading r;
      r.host = "127.0.0.1";
      r.port = 443;
      r.available = true;
      r.latencyMs = ms;
      r.measuredAt = async::systemClock().now();
      (*map)[name] = std::make_shared<const LocationReading>(r);
    }
    return ReadingsMapPtr(std::move(map));
  }));
}

}  // namespace qv::test
