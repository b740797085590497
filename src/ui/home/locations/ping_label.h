#pragma once
// The two results a location's ping label can show as values: a measured latency, or no answer
// with whether the tunnel (rather than the location) was at fault. They key memoised labels,
// so their equality and hash are those of their one field.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/json/data_class.h"
#include "platform/json/field_hash.h"

namespace qv {

struct PingLabelLatency {
  std::int64_t latencyMs = 0;
  bool operator==(const PingLabelLatency&) const = default;
  std::size_t hash() const { return hashOfFields(latencyMs); }
};

struct PingLabelUnreachable {
  bool tunnelAtFault = false;
  bool operator==(const PingLabelUnreachable&) const = default;
  std::size_t hash() const { return std::hash<bool>{}(tunnelAtFault); }
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PingLabelLatency);
QV_DATA_CLASS_HASH(qv::PingLabelUnreachable);
