#pragma once
// A location picked while a tunnel is live is not acted on at once: the switcher waits until no
// new pick has come for 350 ms and then reconnects to the last one, so a user scrolling through
// the list costs one reconnect. Picks made while that reconnect runs collapse into one more.
//
//   auto switcher = container.read(liveServerSwitcherProvider);
//   switcher->scheduleServerSwitch("Frankfurt", ConnectSource::user);   // restarts the wait
//   if (switcher->isSwitchPending()) ...                                // the failover holds off
//
// One per controller; the controller drops the pending pick at a disconnect, a stop and a
// restart through its cancelPendingSwitch hook (liveSwitchHooks).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connection/controller/connection_controller.h"
#include "connection/errors/connect_source.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

class LiveServerSwitcher {
 public:
  static constexpr async::Duration kDebounce = std::chrono::milliseconds(350);

  LiveServerSwitcher(std::weak_ptr<ConnectionController> controller, async::Clock& clock)
      : controller_(std::move(controller)), clock_(clock) {}
  LiveServerSwitcher(const LiveServerSwitcher&) = delete;
  LiveServerSwitcher& operator=(const LiveServerSwitcher&) = delete;

  // The newest pick replaces any pending one and the 350 ms wait starts again.
  void scheduleServerSwitch(std::string location, ConnectSource source);
  // The switch loop: reconnects until no newer pick is pending. A run already under way takes
  // the newest pick itself, so a second call returns at once.
  async::Future<void> runServerSwitch();
  // The wait is under way, or the loop runs.
  bool isSwitchPending() const { return debounce_.isActive() || running_; }
  // The wait is cancelled and the pending pick dropped.
  void cancelPendingSwitch();

  const std::optional<std::string>& pendingLocation() const { return pendingLocation_; }
  ConnectSource pendingSource() const { return pendingSource_; }
  bool running() const { return running_; }

 private:
  async::Future<void> switchLoop(std::shared_ptr<ConnectionController> controller);

  std::weak_ptr<ConnectionController> controller_;
  async::Clock& clock_;
  std::optional<std::string> pendingLocation_;
  ConnectSource pendingSource_ = ConnectSource::user;
  async::Timer debounce_;
  bool running_ = false;
  async::AliveToken alive_;
};

// The clock of the 350 ms wait.
extern const state::Provider<async::Clock*> liveSwitchClockProvider;

extern const state::Provider<std::shared_ptr<LiveServerSwitcher>> liveServerSwitcherProvider;

// `base` with the controller's cancelPendingSwitch hook bound to the container's switcher.
ConnectionControllerHooks liveSwitchHooks(state::ProviderContainer& container, ConnectionControllerHooks base = {});

}  // namespace qv
