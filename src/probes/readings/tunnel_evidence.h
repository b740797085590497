#pragma once
// What a live session proved about locations: per location, when its session was found to
// carry nothing (the quarantine's start), the reading to fall back on when the quarantine
// ends, and the entry host and port the evidence is about. The overlay turns it into readings.
//
//   evidence.recordQuarantine("Amsterdam", reading);     // a dead tunnel blamed on it
//   publish(evidence.applyTunnelEvidence(readings));      // "Amsterdam" shows tunnel evidence
//   ... 600 s later, or after removeQuarantine("Amsterdam"):
//   publish(evidence.applyTunnelEvidence(readings));      // back to its last good reading
//
// Main loop only; one store per sweep controller.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/clock.h"
#include "probes/readings/location_reading.h"

namespace qv {

class TunnelEvidence {
 public:
  static constexpr std::chrono::seconds kQuarantine{600};

  struct Entry {
    std::optional<async::WallTime> quarantineStart;
    LocationReadingPtr lastGood;  // may be null
    std::optional<std::pair<std::string, std::int64_t>> endpoint;
  };

  // `now` gives the current time; by default the current clock's.
  explicit TunnelEvidence(std::function<async::WallTime()> now = {});

  // A session through the location carried nothing: the quarantine starts now (again, when it
  // ran), about the reading's host and port; an available measured reading becomes the last
  // good one, unless the reading already is tunnel evidence.
  void recordQuarantine(const std::string& name, const LocationReadingPtr& current);
  // Egress was verified through the location: its start and endpoint go, the last good
  // reading stays for the overlay. True when a quarantine start was removed.
  bool removeQuarantine(const std::string& name);
  // The earliest start + 600 s over the running quarantines.
  std::optional<async::WallTime> earliestQuarantineEnd() const;

  // The readings with every running quarantine shown as tunnel evidence and every ended one
  // given back its last good reading (or not measured). The same map object when nothing
  // changed.
  ReadingsMapPtr applyTunnelEvidence(const ReadingsMapPtr& readings);
  ReadingsMapPtr applyTunnelEvidence(const ReadingsMapPtr& readings, async::WallTime now);
  // Ends the quarantines 600 s old or older; their names, in name order.
  std::vector<std::string> expireTunnelEvidence(async::WallTime now);

  const std::map<std::string, Entry>& entries() const { return entries_; }
  async::WallTime now() const { return now_(); }

 private:
  std::function<async::WallTime()> now_;
  std::map<std::string, Entry> entries_;
};

}  // namespace qv
