#pragma once
// The live session's own traffic: the core's totals less the per-category exit legs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connection/errors/connection_status.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/clock.h"
#include "platform/json/data_class.h"

namespace qv {

struct SessionTraffic {
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::optional<std::int64_t> upExit;
  std::optional<std::int64_t> downExit;
  std::int64_t legsUp = 0;
  std::int64_t legsDown = 0;
  std::optional<async::WallTime> sampledAt;
  // upExit + downExit when both are known, else up + down.
  std::int64_t total = 0;

  bool operator==(const SessionTraffic&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

SessionTraffic subtractLegTraffic(const TrafficSample& sample, const std::vector<std::string>& legs,
                                  std::optional<async::WallTime> sampledAt);

// What readSessionTraffic needs of a runner: its phase, its last good reading and when it was
// stored, and its launch plan's map from category exit tag to location name (none without a plan).
struct SessionTrafficSource {
  ConnectionStatus phase = ConnectionStatus::disconnected;
  std::optional<TrafficSample> lastSample;
  std::optional<async::WallTime> lastSampleAt;
  std::optional<std::map<std::string, std::string>> categoryLegs;
};

// None unless the session is connected and has had a first reading.
std::optional<SessionTraffic> readSessionTraffic(const SessionTrafficSource& runner);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SessionTraffic);
