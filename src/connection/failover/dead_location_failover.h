#pragma once
// Moves a session off a location that passes no traffic while the machine's own direct path
// works: to a location just verified past the tunnel through its own configuration, or failing
// that the best by the last readings. At most one switch per failover chain (a chain lasts
// until the limiter's failover budget comes back), never onto a location the user went back
// to, and not while the core's own failover carries the session on its backup.
//
//   DeadLocationFailover failover(port);
//   auto handling = failover.handleDeadVerdict(verdict, generation, planLocations);
//   co_await handling;

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/errors/vpn_status.h"
#include "connection/failover/failover_notice.h"
#include "connection/pipeline/failover_arming.h"
#include "connection/recovery/recovery_limiter.h"
#include "features/subscriptions/state/subscription.h"
#include "locations/model/location_entry.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "probes/best/failover_measure.h"
#include "probes/health/egress_health.h"
#include "probes/readings/location_reading.h"

namespace qv {

// What the failover reads of the controller and the rest of the app; all of it on the event loop.
struct DeadLocationFailoverPort {
  // ---- the controller's session ----
  std::function<bool()> alive;
  std::function<VpnStatus()> status;
  std::function<std::uint64_t()> generation;
  std::function<bool()> stoppedByUser;
  std::function<bool()> quitting;
  std::function<std::optional<std::string>()> currentLocationName;
  std::function<std::optional<Subscription>()> sessionSubscription;
  RecoveryLimiter* limiter = nullptr;  // the controller's; lives as long as it does
  // ---- readers ----
  std::function<async::Future<bool>()> autoFailoverEnabled;
  std::function<ReadingsMapPtr()> readings;
  // A location pick of the user waits for its reconnect.
  std::function<bool()> isSwitchPending;
  // The subscription's sealed list, or none.
  std::function<async::Future<std::optional<std::vector<LocationEntry>>>(Subscription)> subscriptionLocations;
  // The candidates asked past the tunnel; `stop` ends the pass early.
  std::function<async::Future<std::optional<FailoverAnswers>>(std::vector<LocationEntry>, std::function<bool()> stop)>
      measureCandidates;
  // ---- actions ----
  std::function<async::Future<void>(Subscription, std::string location, RecoveryTicket)> queueRecoveryReconnect;
  std::function<void(FailoverNoticeKind)> postNotice;
};

class DeadLocationFailover {
 public:
  explicit DeadLocationFailover(DeadLocationFailoverPort port) : port_(std::move(port)) {}

  // Acts only on a dead verdict that blames the location, for the current attempt. Never fails.
  async::Future<void> handleDeadVerdict(SessionHealthResult verdict, std::uint64_t generation,
                                        std::vector<LocationEntry> fallbackLocations);
  // The core's own failover moved (or a new arming or core put it back on main).
  void coreRouteChanged(CoreFailoverRoute route, const std::string& mainLocation, bool countsAsSwitch = true);
  // The locations this chain tried; a connect keeps its backup leg off them.
  std::set<std::string> triedLocationsForConnect();
  // A new chain (the limiter's failover chain moved on) starts with nothing tried.
  void syncFailoverChain();
  bool verdictStillCurrent(std::uint64_t generation);

  // ---- read by tests ----
  const std::set<std::string>& triedLocations() const { return triedLocations_; }
  bool switchedThisChain() const { return switchedThisChain_; }
  bool twoDeadNoticed() const { return twoDeadNoticed_; }
  bool coreFailoverUsedThisChain() const { return coreFailoverUsedThisChain_; }
  CoreFailoverRoute coreRoute() const { return coreRoute_; }

 private:
  async::Future<void> handle(SessionHealthResult verdict, std::uint64_t generation,
                             std::vector<LocationEntry> fallbackLocations);
  bool stopVerification() const;

  DeadLocationFailoverPort port_;
  std::set<std::string> triedLocations_;
  std::optional<std::uint64_t> chainSeen_;
  bool switchedThisChain_ = false;
  bool twoDeadNoticed_ = false;
  bool coreFailoverUsedThisChain_ = false;
  CoreFailoverRoute coreRoute_ = CoreFailoverRoute::main;
  async::AliveToken alive_;
};

}  // namespace qv
