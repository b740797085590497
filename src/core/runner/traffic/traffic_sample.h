#pragma once
// One reading of the core's traffic counters as screens and watchers see it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/json/data_class.h"

namespace qv {

// Byte totals of one outbound tag since the core started.
struct TagTraffic {
  std::int64_t down = 0;
  std::int64_t up = 0;
  bool operator==(const TagTraffic&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct TrafficSample {
  // Bytes per second since the previous reading of the same source; never negative.
  std::int64_t upRate = 0;
  std::int64_t downRate = 0;
  // Summed over every outbound but "fragment".
  std::int64_t upTotal = 0;
  std::int64_t downTotal = 0;
  // Summed over the outbounds that lead to a server; none in zero readings.
  std::optional<std::int64_t> upExit;
  std::optional<std::int64_t> downExit;
  std::optional<std::map<std::string, TagTraffic>> perTag;
  std::optional<std::string> label;
  // False only for a zero reading that stands for "no reading available".
  bool valid = true;

  bool operator==(const TrafficSample&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The zero reading: no traffic (valid) or no reading available (not valid).
const TrafficSample& zeroTrafficSample(bool valid);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::TagTraffic);
QV_DATA_CLASS_HASH(qv::TrafficSample);
