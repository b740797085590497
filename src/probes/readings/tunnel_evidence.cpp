/*
 * Keeps the quarantines recorded for locations and turns a readings map into the one to show.
 * recordQuarantine starts one; removeQuarantine or the passing of 600 s ends it, and the entry
 * stays in entries_ with its last good reading. applyTunnelEvidence first expires old quarantines,
 * then marks the running ones, then replaces tunnel readings whose quarantine is over. The input
 * map is not altered; changes go into a copy.
 */
#include "probes/readings/tunnel_evidence.h"

namespace qv {

TunnelEvidence::TunnelEvidence(std::function<async::WallTime()> now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return async::currentClock().now(); };
}

void TunnelEvidence::recordQuarantine(const std::string& name, const LocationReadingPtr& current) {
  Entry& entry = entries_[name];
  entry.quarantineStart = now_();
  if (current) {
    entry.endpoint = std::pair(current->host, current->port);
  } else {
    entry.endpoint.reset();
  }
  // The start and endpoint are already renewed. A tunnel reading says nothing about how the
  // location did before, so the last good reading held so far must survive it.
  if (current && current->failureKind == PingFailureKind::tunnel) return;
  entry.lastGood = current && current->available && current->measured() ? current : nullptr;
}

bool TunnelEvidence::removeQuarantine(const std::string& name) {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const bool wasRunning = it->second.quarantineStart.has_value();
  it->second.quarantineStart.reset();
  it->second.endpoint.reset();
  return wasRunning;
}

std::optional<async::WallTime> TunnelEvidence::earliestQuarantineEnd() const {
  std::optional<async::WallTime> earliest;
  for (const auto& [name, entry] : entries_) {
    if (!entry.quarantineStart) continue;
    const auto end = *entry.quarantineStart + kQuarantine;
    if (!earliest || end < *earliest) earliest = end;
  }
  return earliest;
}

std::vector<std::string> TunnelEvidence::expireTunnelEvidence(async::WallTime now) {
  std::vector<std::string> ended;
  for (auto& [name, entry] : entries_) {
    // The bound is inclusive: a quarantine still runs at 599 s and ends at 600 s.
    if (entry.quarantineStart && now - *entry.quarantineStart >= kQuarantine) {
      entry.quarantineStart.reset();
      entry.endpoint.reset();
      ended.push_back(name);
    }
  }
  return ended;
}

ReadingsMapPtr TunnelEvidence::applyTunnelEvidence(const ReadingsMapPtr& readings) {
  return applyTunnelEvidence(readings, now_());
}

ReadingsMapPtr TunnelEvidence::applyTunnelEvidence(const ReadingsMapPtr& readings, async::WallTime now) {
  if (!readings) return readings;
  // Has to come first, so that a quarantine ending at this moment is restored in the same call.
  expireTunnelEvidence(now);
  std::map<std::string, LocationReadingPtr> replaced;

  for (auto& [name, entry] : entries_) {
    if (!entry.quarantineStart) continue;
    const auto found = readings->find(name);
    if (found == readings->end() || !found->second) continue;
    const LocationReadingPtr& reading = found->second;
    if (reading->failureKind == PingFailureKind::tunnel) continue;  // already shown
    const auto endpoint = std::pair(reading->host, reading->port);
    // The location points elsewhere now: the evidence is not about this entry.
    if (entry.endpoint && *entry.endpoint != endpoint) continue;
    // A quarantine recorded without a reading adopts the first host and port it meets.
    entry.endpoint = endpoint;
    // A verdict made during the quarantine is the newest one to fall back on.
    if (reading->measured() && *reading->measuredAt > *entry.quarantineStart) {
      // A failure measured during the quarantine clears the fallback, so its end shows not
      // measured rather than an older success.
      entry.lastGood = reading->available ? reading : nullptr;
    }
    replaced[name] = tunnelEvidenceReading(reading->host, reading->port, *entry.quarantineStart);
  }

  // No name is handled twice: the loop above skips tunnel readings, this one takes only those.
  for (const auto& [name, reading] : *readings) {
    if (!reading || reading->failureKind != PingFailureKind::tunnel) continue;
    const auto entry = entries_.find(name);
    if (entry != entries_.end() && entry->second.quarantineStart) continue;
    const LocationReadingPtr lastGood = entry != entries_.end() ? entry->second.lastGood : nullptr;
    // A good reading for another host or port says nothing about this entry.
    if (lastGood && lastGood->host == reading->host && lastGood->port == reading->port) {
      replaced[name] = lastGood;
    } else {
      replaced[name] = notMeasuredReading(reading->host, reading->port);
    }
  }

  // Handing back the same pointer is how a caller recognises that nothing changed.
  if (replaced.empty()) return readings;
  auto next = std::make_shared<ReadingsMap>(*readings);
  for (auto& [name, reading] : replaced) (*next)[name] = std::move(reading);
  return next;
}

}  // namespace qv
