/*
 * Turns probe results into shared readings that cannot be changed afterwards. The makers decide
 * which optional fields are set: a success has a latency and no error, a failure has an error and
 * a kind but no latency, and an unmeasured reading has none of them. definiteFailure and
 * softFailure later sort readings by those fields. A pinned dial enters through
 * readingFromPinnedDial, which consults failureKindForErrno and ends in transportSuccess or
 * transportFailure.
 */
#include "probes/readings/location_reading.h"

#include <fmt/format.h>

#include "core/runner/stats/stats_failure.h"
#include "locations/model/location_entry.h"
#include "platform/json/data_class.h"

namespace qv {

std::string_view toString(PingFailureKind kind) {
  switch (kind) {
    case PingFailureKind::refused: return "refused";
    case PingFailureKind::timeout: return "timeout";
    case PingFailureKind::dns: return "dns";
    case PingFailureKind::config: return "config";
    case PingFailureKind::tunnel: return "tunnel";
    case PingFailureKind::other: return "other";
  }
  // Reached only by a value outside the enumerators.
  return "other";
}

std::string_view toString(PingProbeLevel level) { return level == PingProbeLevel::core ? "core" : "transport"; }

std::size_t LocationReading::hash() const {
  // The same eight fields that the defaulted operator== compares, so equal readings hash alike; a
  // new field belongs here too.
  return hashFields<LocationReading>(host, port, available, latencyMs, error, measuredAt, failureKind, level);
}

std::string LocationReading::toString() const {
  return DataString("LocationReading")
      .field("host", host)
      .field("port", port)
      .field("available", available)
      .field("latencyMs", latencyMs)
      .field("error", error)
      .field("measuredAt", measuredAt)
      .field("failureKind", failureKind)
      .field("level", level)
      .str();
}

// Needs a failure kind: a measured, unavailable reading without one counts as soft.
bool LocationReading::definiteFailure() const {
  if (!measured() || available || !failureKind) return false;
  return *failureKind == PingFailureKind::refused || *failureKind == PingFailureKind::config ||
         *failureKind == PingFailureKind::tunnel;
}

bool LocationReading::softFailure() const { return measured() && !available && !definiteFailure(); }

// Makes a new map on each call, so two empty results differ when compared by pointer.
ReadingsMapPtr emptyReadings() { return std::make_shared<const ReadingsMap>(); }

std::size_t measuredCount(const ReadingsMap& readings) {
  std::size_t n = 0;
  for (const auto& [name, reading] : readings) {
    // A name may map to a null pointer; it counts as not measured.
    if (reading && reading->measured()) ++n;
  }
  return n;
}

namespace {
// The makers fill the fields by position, so their braces must follow the declaration order in
// LocationReading.
LocationReadingPtr make(LocationReading reading) { return std::make_shared<const LocationReading>(std::move(reading)); }
}  // namespace

LocationReadingPtr notMeasuredReading(std::string host, std::int64_t port) {
  return make({std::move(host), port, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               PingProbeLevel::transport});
}

LocationReadingPtr transportSuccess(std::string host, std::int64_t port, std::int64_t latencyMs, async::WallTime now) {
  return make({std::move(host), port, true, latencyMs, std::nullopt, now, std::nullopt, PingProbeLevel::transport});
}

LocationReadingPtr transportFailure(std::string host, std::int64_t port, PingFailureKind kind, std::string error,
                                    async::WallTime now) {
  return make({std::move(host), port, false, std::nullopt, std::move(error), now, kind, PingProbeLevel::transport});
}

LocationReadingPtr configSuccess(std::string host, std::int64_t port, std::int64_t latencyMs, async::WallTime now) {
  return make({std::move(host), port, true, latencyMs, std::nullopt, now, std::nullopt, PingProbeLevel::core});
}

LocationReadingPtr configFailure(std::string host, std::int64_t port, std::string error, async::WallTime now) {
  if (error.empty()) error = "config probe failed";
  return make({std::move(host), port, false, std::nullopt, std::move(error), now, PingFailureKind::config,
               PingProbeLevel::core});
}

LocationReadingPtr tunnelEvidenceReading(std::string host, std::int64_t port, async::WallTime quarantineStart) {
  return make({std::move(host), port, false, std::nullopt, std::string("tunnel carried no traffic"), quarantineStart,
               PingFailureKind::tunnel, PingProbeLevel::core});
}

// Restores successes only: available is fixed to true, while the time and level of the earlier
// measurement are kept.
LocationReadingPtr restoredReading(std::string host, std::int64_t port, std::int64_t latencyMs, async::WallTime measuredAt,
                                   PingProbeLevel level) {
  return make({std::move(host), port, true, latencyMs, std::nullopt, measuredAt, std::nullopt, level});
}

PingFailureKind failureKindForErrno(std::optional<int> code) {
  if (!code) return PingFailureKind::other;
  const int c = *code;
  // The codes listed here count as refused in addition to those isRefusedErrno accepts. With 104
  // the answer is refused; 113 passes both tests and ends as other.
  if (isRefusedErrno(c) || c == 104 || c == 54 || c == 10054 || c == 1236) return PingFailureKind::refused;
  if (isTimeoutErrno(c)) return PingFailureKind::timeout;
  return PingFailureKind::other;
}

LocationReadingPtr readingFromPinnedDial(const LocationEntry& entry, PinnedDialOutcome outcome,
                                         std::optional<std::int64_t> latencyMs, int code, async::WallTime now) {
  // An ok outcome without a latency is not a success; it falls through to the last return and
  // becomes a failure of kind other.
  if (outcome == PinnedDialOutcome::ok && latencyMs) return transportSuccess(entry.host, entry.port, *latencyMs, now);
  // A failed outcome is promoted to refused by its code, so failed with 111 and refused with 111
  // give the same reading, "socket error 111".
  if ((outcome == PinnedDialOutcome::failed && code != 0 && failureKindForErrno(code) == PingFailureKind::refused) ||
      outcome == PinnedDialOutcome::refused) {
    return transportFailure(entry.host, entry.port, PingFailureKind::refused, fmt::format("socket error {}", code), now);
  }
  if (outcome == PinnedDialOutcome::timedOut) {
    return transportFailure(entry.host, entry.port, PingFailureKind::timeout, "timeout", now);
  }
  std::string text = fmt::format("pinned dial {}", toString(outcome));
  // Zero means there is no code to show: failed with 19 reads "pinned dial failed (19)", with 0
  // just "pinned dial failed".
  if (code != 0) text += fmt::format(" ({})", code);
  return transportFailure(entry.host, entry.port, PingFailureKind::other, std::move(text), now);
}

}  // namespace qv
