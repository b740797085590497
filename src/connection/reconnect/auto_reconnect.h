#pragma once
// A session that ended in error is brought back without the user when the machine's network
// comes back: a usable network reported while the controller is not connected asks the
// recovery limiter for one network-change reconnect 2 s later, re-armed every 2 s while the
// controller is busy and given up after 30 tries; a change while connected only forgets the
// remembered egress interface and publishes the tunnel's resolver again.
//
//   hooks = autoReconnectHooks(container, hooks);   // started by the controller's build
//
// Where a kill switch holds traffic and the last report said no network, the watch also looks
// every 45 s for an adapter with a routable address (the kill switch never arms here).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/controller/connection_controller.h"
#include "connection/errors/vpn_status.h"
#include "core/runner/tunnel/physical_network.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "shell/lifecycle/connectivity_changes.h"

namespace qv {

class AutoReconnect : public std::enable_shared_from_this<AutoReconnect> {
 public:
  static constexpr auto kDelay = std::chrono::seconds(2);
  static constexpr int kMaxRetries = 30;
  static constexpr auto kRecheckEvery = std::chrono::seconds(45);

  // `clock` runs the reconnect and re-check timers (the current clock when none).
  explicit AutoReconnect(state::ProviderContainer& container, async::Clock* clock = nullptr)
      : container_(&container), clock_(clock) {}

  // Called once by the controller's build.
  void startAutoReconnect(ConnectionController& controller);
  // The controller's disposal and the quit.
  void cancelAutoReconnect();
  // A stop or a manual connect.
  void cancelPendingAutoReconnect();
  void updateKillSwitchRecheck();
  void scheduleAutoReconnect(const std::string& reason, ConnectionStatus phase);
  void onConnectivity(const ConnectionKinds& kinds);
  void onNetworkChangedWhileConnected();

  bool active() const { return active_; }
  bool firing() const { return firing_; }
  bool reconnectPending() const { return reconnectTimer_.isActive(); }
  bool recheckRunning() const { return recheckTimer_.isActive(); }
  std::optional<bool> lastOnline() const { return lastOnline_; }
  // How many connectivity reports the watch has taken.
  int reports() const { return reports_; }

 private:
  ConnectionController* controller() const { return alive_ ? controller_ : nullptr; }
  // True (and said once per status) when the session ended on an error no reconnect clears.
  bool stopsOnUnclearable(const ConnectionController& c, const std::string& reason);
  // True (and said once per exhaustion) when the network-change budget is spent.
  bool stopsOnSpentBudget(ConnectionController& c, const std::string& reason, ConnectionStatus phase);
  void fire(int attempt);
  bool recheckHolds(ConnectionController& c, bool periodic) const;
  async::Future<void> killSwitchRecheck(std::string reason, bool periodic);

  async::Clock& clock() const { return clock_ ? *clock_ : async::currentClock(); }

  state::ProviderContainer* container_;
  async::Clock* clock_;
  ConnectionController* controller_ = nullptr;
  async::AliveHandle alive_;
  std::optional<async::Subscription> connectivitySubscription_;
  async::Timer reconnectTimer_;
  bool firing_ = false;
  async::Timer recheckTimer_;
  bool active_ = false;
  std::optional<bool> lastOnline_;
  std::optional<VpnStatus> lastUnclearableStatus_;
  std::uint64_t generation_ = 0;
  int reports_ = 0;
};

// The adapter check the watch runs behind a kill switch; replaceable for tests.
extern const state::Provider<std::function<bool()>> physicalNetworkCheckProvider;

// The application's one watch; the controller's hooks reach it.
extern const state::Provider<std::shared_ptr<AutoReconnect>> autoReconnectProvider;

// Asks a connected TUN session's runner to set its resolver on the tunnel link again and to
// re-check where the default routes leave; nothing in proxy mode. Not awaited by callers.
void publishTunnelDns(const std::shared_ptr<CoreRunner>& runner);

// `base` with the watch started at the controller's build, cancelled at its disposal and the
// quit, its pending reconnect cancelled at a stop or a manual connect, and the kill switch's
// changes followed.
ConnectionControllerHooks autoReconnectHooks(state::ProviderContainer& container, ConnectionControllerHooks base = {});

}  // namespace qv
