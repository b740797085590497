#pragma once
// One location's latest latency verdict, and the map of them that the sweep publishes.
//
// Readings are shared immutable objects: every change makes a new reading (and a new map),
// so a reader tells a changed reading from an unchanged one by identity.
//
//   ReadingsMap next = *current;
//   next["Amsterdam"] = transportSuccess(entry.host, entry.port, 42, clock.now());
//   publish(std::make_shared<const ReadingsMap>(std::move(next)));

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/clock.h"
#include "probes/pinned_dial/pinned_dial_types.h"

namespace qv {

struct LocationEntry;

// Why a measured reading failed; the names go into logs and the sweep's summary.
enum class PingFailureKind { refused, timeout, dns, config, tunnel, other };
std::string_view toString(PingFailureKind kind);

// How far a verdict reaches: the entry port answered (transport), or a request went through
// the location's own configuration, or a live session proved it dead (core).
enum class PingProbeLevel { transport, core };
std::string_view toString(PingProbeLevel level);

struct LocationReading {
  std::string host;
  std::int64_t port = 0;
  bool available = false;
  std::optional<std::int64_t> latencyMs;  // successful readings only
  std::optional<std::string> error;       // measured failures only
  std::optional<async::WallTime> measuredAt;  // none: not measured yet
  std::optional<PingFailureKind> failureKind;  // measured failures only
  PingProbeLevel level = PingProbeLevel::transport;

  bool operator==(const LocationReading&) const = default;
  std::size_t hash() const;
  std::string toString() const;

  bool measured() const { return measuredAt.has_value(); }
  // A measured failure the screens mark and list last: refused, config or tunnel.
  bool definiteFailure() const;
  // Any other measured failure.
  bool softFailure() const;
};

using LocationReadingPtr = std::shared_ptr<const LocationReading>;
// Location name to its reading; published whole, never changed in place.
using ReadingsMap = std::map<std::string, LocationReadingPtr>;
using ReadingsMapPtr = std::shared_ptr<const ReadingsMap>;

ReadingsMapPtr emptyReadings();
// How many readings of the map are measured.
std::size_t measuredCount(const ReadingsMap& readings);

// The forms in which readings are made; each takes the location's host and port.
LocationReadingPtr notMeasuredReading(std::string host, std::int64_t port);
LocationReadingPtr transportSuccess(std::string host, std::int64_t port, std::int64_t latencyMs, async::WallTime now);
LocationReadingPtr transportFailure(std::string host, std::int64_t port, PingFailureKind kind, std::string error,
                                    async::WallTime now);
LocationReadingPtr configSuccess(std::string host, std::int64_t port, std::int64_t latencyMs, async::WallTime now);
// An empty text reads "config probe failed".
LocationReadingPtr configFailure(std::string host, std::int64_t port, std::string error, async::WallTime now);
// "tunnel carried no traffic", measured at the quarantine's start.
LocationReadingPtr tunnelEvidenceReading(std::string host, std::int64_t port, async::WallTime quarantineStart);
LocationReadingPtr restoredReading(std::string host, std::int64_t port, std::int64_t latencyMs, async::WallTime measuredAt,
                                   PingProbeLevel level);

// refused for a refused, reset or aborted connection, timeout for a connect time-out, other
// for any other code and for none.
PingFailureKind failureKindForErrno(std::optional<int> code);

// The transport reading of a finished pinned dial to the entry. The outcomes that abort a
// sweep (address not available, network unreachable, blocked by filter) are the caller's.
LocationReadingPtr readingFromPinnedDial(const LocationEntry& entry, PinnedDialOutcome outcome,
                                         std::optional<std::int64_t> latencyMs, int code, async::WallTime now);

}  // namespace qv
