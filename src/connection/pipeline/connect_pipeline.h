#pragma once
// The connect pipeline: one connect request turned into a running core session, as one
// operation on the connection controller's chain. It gathers the inputs (the subscription's
// locations, the chosen and the backup location, the routing profile, the transport mode and
// the settings), has the configuration builder make a launch plan, replaces the previous core
// with a new one, starts it, applies the transport mode and starts the first health probe.
//
//   bindings.push_back(connectPipelineOverride());   // connect and the recovery reconnect run it
//
// Every failure ends the run with a status, a notice or a log line; a session that was up when
// the run began stays up when the run fails before its core was replaced.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/errors/connect_source.h"
#include "connection/errors/vpn_error_code.h"
#include "connection/recovery/recovery_limiter.h"
#include "core/config/build_inputs.h"
#include "core/config/plan/core_config_builder.h"
#include "core/config/values/core_tweaks.h"
#include "features/routing/profile/routing_profile.h"
#include "features/subscriptions/state/subscription.h"
#include "locations/model/location_entry.h"
#include "locations/timeline/stage_timeline.h"
#include "platform/state/state.h"
#include "probes/readings/location_reading.h"
#include "probes/readings/sweep_controller.h"

namespace qv {

class LocationFeed;
class RoutingProfileNotifier;

struct ConnectInputs {
  Subscription subscription;
  std::vector<LocationEntry> locations;  // panel geo tags the core does not know removed
  RoutingProfile profile;                // the current one, its selectedServer the chosen location
  CoreTweaks coreTweaks;
  VpnTransportMode transportMode = VpnTransportMode::tun;
  LocalProxySettings localProxySettings;
  bool coreHighPriority = false;
  std::optional<std::string> backupLocation;
};

// What the inputs step reaches of the controller and the rest of the app.
struct ConnectInputsPort {
  // The start may go on: no stop or quit asked since, and the session still this start's.
  std::function<bool()> stillCurrent;
  // Ends the run with the code; `detail` says why, for the log and the diagnostics report.
  std::function<async::Future<void>(VpnErrorCode, std::string detail, bool sessionUp)> failConnect;
  std::function<void(std::string stage)> abandonConnect;
  // What the step chose: the location to connect to, then the in-core backup.
  std::function<void(std::optional<std::string>)> recordRequestedLocation;
  std::function<void(std::optional<std::string>)> recordBackupLocation;
  // A session was up: its health is cleared and the connect begins only now.
  std::function<void(const Subscription&, const std::optional<std::string>& requested)> lateBeginConnect;
  std::function<async::Future<void>(Subscription)> recordActiveSubscription;
  std::function<async::Future<std::vector<LocationEntry>>(std::vector<LocationEntry>)> pruneUnknownPanelGeoTags;
  // The locations the dead-location failover already tried in this chain.
  std::function<std::set<std::string>()> triedLocationsForConnect;
  std::function<std::shared_ptr<LocationFeed>()> feed;
  std::function<std::shared_ptr<RoutingProfileNotifier>()> routing;
  std::function<async::Future<void>()> coreTweaksLoaded;
  std::function<CoreTweaks()> coreTweaks;
  std::function<async::Future<VpnTransportMode>()> transportMode;
  std::function<async::Future<LocalProxySettings>()> localProxySettings;
  std::function<async::Future<bool>()> coreHighPriority;
  std::function<async::Future<bool>()> autoFailoverEnabled;
  std::function<ReadingsMapPtr()> readings;
};

// The inputs of one run, or none when the run has been ended (refused, failed or abandoned).
async::Future<std::optional<ConnectInputs>> gatherConnectInputs(ConnectInputsPort port, Subscription subscription,
                                                                std::optional<std::string> requested, bool sessionUp,
                                                                StageTimeline& timeline);

// The connect pipeline of the controller. Completes when the run ends; never fails.
async::Future<void> runConnect(ConnectionController& controller, state::ProviderContainer& container,
                               ConnectSource source, Subscription subscription,
                               std::optional<std::string> requestedLocation,
                               std::optional<RecoveryReason> recoveryReason);

// The code of a failure that reached the run's failure handler.
VpnErrorCode vpnErrorForBuildFailure(const std::exception_ptr& failure);

// The current readings of the latency sweep, read at each call.
extern const state::Provider<std::function<ReadingsMapPtr()>> readingsSnapshotProvider;

// The controller's hooks with the pipeline and the location memory bound, for the container.
ConnectionControllerHooks connectPipelineHooks(state::ProviderContainer& container,
                                               ConnectionControllerHooks base = {});
state::Override connectPipelineOverride();

}  // namespace qv
