#pragma once
// The latency sweep over the active subscription's locations, bound over the readings store
// (SweepController): at most one sweep at a time, started through one serial chain whose
// generation drops requests a newer sweep overtook; its transport pass and, while the tunnel
// is down, its config pass; readings published at most every 300 ms; the summary line; the
// quarantine of locations a live session proved dead; and what asks for a sweep (the
// "Measure ping" action, refreshed and changed lists, the launch, the sweep owed while the
// tunnel was up, the return to the screen).
//
//   container.read(locationReadingsProvider.notifier())->startManualSweep();
//   auto waiting = controller->waitForFirstSweep();   // at most 1500 ms
//
// Everything runs on the main loop.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "connection/errors/vpn_status.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/model/location_entry.h"
#include "locations/model/pulled_locations.h"
#include "platform/async/async.h"
#include "platform/async/serial_chain.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "probes/egress/egress_interface.h"
#include "probes/readings/sweep_controller.h"
#include "probes/sweep/ping_trigger.h"

namespace qv {

// How long the connect at launch waits for the first readings.
inline constexpr std::chrono::milliseconds kFirstSweepBudget{1500};
// The most readings publications a sweep makes per this interval (plus its first and last).
inline constexpr std::chrono::milliseconds kSweepPublishInterval{300};
// After the tunnel went down: looks this far apart, at most this many, before the owed sweep.
inline constexpr std::chrono::milliseconds kOwedSweepLookInterval{1500};
inline constexpr int kOwedSweepLooks = 4;
inline constexpr int kQuarantineMinutes = 10;

// The tunnel counts as up in every phase but disconnected and error.
bool tunnelCountsAsUp(ConnectionStatus status);

// The connection status the sweep follows (the connection controller's).
extern const state::Provider<VpnStatus> sweepVpnStatusProvider;
// The id of the current subscription, or none.
extern const state::Provider<std::optional<std::int64_t>> activeSubscriptionIdProvider;

struct ConfigProbeResult;
struct SweepRun;
struct TransportPass;

class LatencySweepController final : public SweepController {
 public:
  LatencySweepController();
  ~LatencySweepController() override;

  ReadingsMapPtr build() override;

  // ---- sweeps ----
  // Completes when the request has been dealt with: started, skipped or dropped. `only`
  // names the locations to measure, the others keeping their readings.
  async::Future<void> startSweep(std::vector<LocationEntry> entries, PingTrigger trigger,
                                 std::optional<std::set<std::string>> only = std::nullopt);
  async::Future<void> waitForFirstSweep() override;
  void releaseFirstSweepWaiters(bool forced);
  // The failures a sweep can no longer check while the tunnel is up become not measured.
  void clearUnverifiableFailures();

  // ---- triggers ----
  void startManualSweep() override;
  async::Future<void> onLocationsRefreshed() override;
  async::Future<void> primeLocationReadings(std::vector<LocationEntry> entries);
  async::Future<void> runOwedSweepAfterTunnelDown();

  // ---- quarantine ----
  // "never measured", "already failing (<kind>)" or "<level> at <ms>ms, measured <s>s ago".
  std::string describeReadingForLog(const LocationReadingPtr& reading);
  void onLocationVerdict(const std::optional<CategoryLocationVerdict>& verdict);
  void quarantineLocation(const std::string& name);
  void liftQuarantine(const std::string& name);
  void scheduleQuarantineExpiry();
  void onQuarantineExpiry();

  // What tests and the screens look at.
  std::optional<PingTrigger> owedTrigger() const { return owedTrigger_; }
  bool sweepRunning() const { return running_ != nullptr; }
  // Passes still probing, those of stopped and superseded sweeps included.
  bool passesInFlight() const { return passesInFlight_ > 0; }
  std::uint64_t generation() const { return generation_; }
  int primingDepth() const { return primingDepth_; }

 private:
  struct RunningSweep {
    async::MonoTime started;
    std::string listText;
    bool configPassAllowed = false;
    std::set<std::string> measured;
    std::shared_ptr<SweepRun> run;
  };

  async::Future<void> runQueuedStart(std::uint64_t generation, std::vector<LocationEntry> entries,
                                     PingTrigger trigger, std::optional<std::set<std::string>> only);
  bool tunnelUpNow();
  bool shouldStop(SweepRun& run);
  async::Future<void> runSweepStream(std::shared_ptr<SweepRun> run);
  async::Future<void> runPasses(std::shared_ptr<SweepRun> run, std::shared_ptr<TransportPass> pass);
  void mergeTransportReading(SweepRun& run, const LocationEntry& entry, LocationReadingPtr reading);
  void mergeConfigProbeResult(SweepRun& run, const LocationEntry& entry, const ConfigProbeResult& result);
  void onSweepMap(SweepRun& run, const ReadingsMapPtr& emitted);
  void onSweepEnded(SweepRun& run);
  void endSweep(const std::string& reason, bool completed);
  std::vector<LocationEntry> activeEntries();
  async::Future<void> chooseSweepFor(std::vector<LocationEntry> entries);
  async::Future<void> measureChangedLocations(std::vector<LocationEntry> entries, std::vector<std::string> changed);
  void onStatus(const VpnStatus* previous, const VpnStatus& next);
  void onForeground(bool foreground);
  void logSelectedLocationVerdict();

  async::AliveToken alive_;
  // 6.102
  std::uint64_t generation_ = 0;
  async::SerialChain startChain_;
  std::unique_ptr<RunningSweep> running_;
  std::shared_ptr<SweepRun> streamRun_;  // the listened stream; cancelled by clearing its flag
  std::optional<PingTrigger> owedTrigger_;
  bool skipLogged_ = false;
  std::optional<async::Completer<void>> firstSweepSignal_;
  std::optional<std::uint64_t> leftScreenGeneration_;
  bool sweepCalledOff_ = false;
  // 6.111
  int primingDepth_ = 0;
  bool launchSweepDone_ = false;
  std::optional<std::int64_t> lastSubscriptionId_;
  std::map<std::string, std::string> lastListConfigs_;
  bool owedWaitRunning_ = false;
  int passesInFlight_ = 0;
  // 6.109
  async::Timer quarantineTimer_;
  async::Subscription visibility_;
  bool setUp_ = false;
};

}  // namespace qv
