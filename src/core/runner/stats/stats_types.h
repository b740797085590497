#pragma once
// The values one reading of the core's traffic counters is made of.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/config/plan/core_launch_plan.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/json/data_class.h"

namespace qv {

// The core's API on a Unix socket. Never built on this platform; kept so the messages that
// name an address cover both forms.
struct CoreApiUnixAddress {
  std::string path;
  bool operator==(const CoreApiUnixAddress&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Where the core's API listens; the TCP form is the launch plan's.
using CoreApiAddress = std::variant<CoreApiTcpAddress, CoreApiUnixAddress>;

// One counter of a statistics reply, in the order of the reply.
struct StatsCounter {
  std::string name;
  std::int64_t value = 0;
  bool operator==(const StatsCounter&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The per-outbound sums of one reading.
struct OutboundTotals {
  std::map<std::string, TagTraffic> perTag;
  // Every outbound but "fragment".
  std::int64_t downAll = 0;
  std::int64_t upAll = 0;
  // The outbounds that leave for a server.
  std::int64_t downExit = 0;
  std::int64_t upExit = 0;
  bool operator==(const OutboundTotals&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The call ended with a gRPC status other than "0".
class QueryStatsFailure : public std::runtime_error {
 public:
  explicit QueryStatsFailure(const std::string& message) : std::runtime_error(message) {}
};

// A reply (gRPC frame, protobuf, statsquery output) that cannot be read.
class StatsFormatError : public std::runtime_error {
 public:
  explicit StatsFormatError(const std::string& message) : std::runtime_error(message) {}
};

// The statistics could not be asked for in the state things are in (no executable, an exit
// status, an address the fallback cannot reach).
class StatsStateError : public std::runtime_error {
 public:
  explicit StatsStateError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::CoreApiUnixAddress);
QV_DATA_CLASS_HASH(qv::StatsCounter);
QV_DATA_CLASS_HASH(qv::OutboundTotals);
