/*
 * Publishes location readings and fills them once from the ping cache before a sweep has run. The
 * first restore call with a dialable entry starts the load, and later calls share its future.
 * Loaded readings are merged into the current state, where measured ones take precedence.
 */
#include "probes/readings/sweep_controller.h"

#include <fmt/format.h>

#include "probes/readings/location_signatures.h"
#include "shell/log/app_log.h"

namespace qv {

ReadingsMapPtr SweepController::build() { return emptyReadings(); }

void SweepController::publishReadings(ReadingsMapPtr readings, bool overlay) {
  if (!readings) readings = emptyReadings();
  // With overlay set, tunnel evidence is applied before the readings become the state.
  setState(overlay ? tunnelEvidence_.applyTunnelEvidence(readings) : std::move(readings));
}

void SweepController::publishMeasuring(MeasuringLocations names) {
  if (!mounted()) return;
  ref().read(measuringLocationsProvider.notifier())->setState(std::move(names));
}

async::Future<void> SweepController::restorePingCache(std::vector<LocationEntry> entries) {
  // A priming that comes while the restore runs waits for it, so its sweep starts from the
  // restored readings.
  if (cacheRestoreAttempted_) return restoring_.valid() ? restoring_ : async::makeReady();
  // Returns without marking the attempt, so a later call with a real list can still restore.
  if (dialableEntries(entries).empty()) return async::makeReady();
  // Marked before the load: an empty or failed load is not tried again.
  cacheRestoreAttempted_ = true;
  restoring_ = runPingCacheRestore(std::move(entries));
  return restoring_;
}

async::Future<void> SweepController::runPingCacheRestore(std::vector<LocationEntry> entries) {
  const std::vector<LocationEntry> dialable = dialableEntries(entries);
  auto alive = aliveHandle();
  auto store = ref().read(pingCacheStoreProvider);
  auto loading = store->loadPingCache(locationSetSignatureText(dialable), entries);
  const ReadingsMap loaded = co_await loading;
  // The controller may have gone away during the load, and its state must not be touched then.
  if (!alive) co_return;

  // Read after the wait, so readings published meanwhile are kept.
  ReadingsMap next = *state();
  std::size_t taken = 0;
  for (const auto& [name, reading] : loaded) {
    const auto current = next.find(name);
    if (current != next.end() && current->second && current->second->measured()) continue;
    next[name] = reading;
    ++taken;
  }
  // Nothing new means no state change and no log line.
  if (taken == 0) co_return;
  publishReadings(std::make_shared<const ReadingsMap>(std::move(next)));
  appLogWrite("ping",
              fmt::format("restored {} measurement(s) from the last session (≤ 60 min old) — shown until a sweep can run "
                          "(the tunnel has to be down for that)",
                          taken));
}

const state::NotifierProvider<state::StateController<std::set<std::string>>> measuringLocationsProvider =
    state::stateProvider([](state::Ref&) { return MeasuringLocations(); });

const state::NotifierProvider<SweepController> locationReadingsProvider = state::notifierProvider<SweepController>();

}  // namespace qv
