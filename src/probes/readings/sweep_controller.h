#pragma once
// The readings of the active subscription's locations, as the screens, the best-location pick
// and the connect read them: the SweepController holds the readings map as its state
// (locationReadingsProvider) and is its only writer; measuringLocationsProvider holds the
// names a running sweep has still to answer for.
//
//   container.listen(locationReadingsProvider, [](const ReadingsMapPtr*, const ReadingsMapPtr& next) {
//     show(*next);                     // a new map object on every change
//   });
//   auto controller = container.read(locationReadingsProvider.notifier());
//   controller->publishReadings(std::move(next));          // through the tunnel-evidence overlay
//
// Every map it publishes is passed through its TunnelEvidence first, so a quarantined
// location shows tunnel evidence whatever the probes found.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "locations/model/location_entry.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/readings/location_reading.h"
#include "probes/readings/ping_cache_store.h"
#include "probes/readings/tunnel_evidence.h"

namespace qv {

// The names of the locations the running sweep has still to answer for; empty when no sweep
// runs.
using MeasuringLocations = std::set<std::string>;
extern const state::NotifierProvider<state::StateController<std::set<std::string>>> measuringLocationsProvider;

class SweepController : public state::Notifier<ReadingsMapPtr> {
 public:
  ReadingsMapPtr build() override;

  // What the screens, the manual refresh and the connect at launch ask of the sweep. The
  // application binds the latency sweep over this store; a container without it (another
  // area's tests) measures nothing and waits for nothing.
  virtual void startManualSweep() {}
  virtual async::Future<void> onLocationsRefreshed() { return async::makeReady(); }
  virtual async::Future<void> waitForFirstSweep() { return async::makeReady(); }

  // Publishes `readings` (passed through the tunnel-evidence overlay unless `overlay` is
  // false); nothing is published when the result is the map already held.
  void publishReadings(ReadingsMapPtr readings, bool overlay = true);
  // Publishes the measuring set when its content changed.
  void publishMeasuring(MeasuringLocations names);

  // Once in the controller's life, for a list with a dialable location: the stored readings
  // that still fit it fill the locations that have no measured reading. A call while the
  // restore runs completes with it.
  async::Future<void> restorePingCache(std::vector<LocationEntry> entries);
  bool cacheRestoreAttempted() const { return cacheRestoreAttempted_; }

  TunnelEvidence& tunnelEvidence() { return tunnelEvidence_; }

 private:
  async::Future<void> runPingCacheRestore(std::vector<LocationEntry> entries);

  TunnelEvidence tunnelEvidence_;
  bool cacheRestoreAttempted_ = false;
  async::Future<void> restoring_;
};

extern const state::NotifierProvider<SweepController> locationReadingsProvider;

}  // namespace qv
