#pragma once
// The connect at launch: with "Auto-connect on launch" on, the first time a signed-in (or
// guest) session has an active subscription, the app connects by itself. It lets the first
// latency sweep finish first (for at most 1500 ms), makes at most two attempts 2 s apart, and
// does not retry what a retry cannot clear. Every decision is logged under "vpn".
//
//   auto port = container.read(autoConnectPortProvider);
//   auto run = port->runAutoConnect();      // a run during a run only asks for one more pass
//   if (port->autoConnectDone()) ...        // decided for this launch: nothing more will run

#include <chrono>
#include <memory>

#include "connection/launch_connect/auto_connect_port.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/readings/location_reading.h"

namespace qv {

// At least one location of the sweep has a latency reading, so there is nothing to wait for.
bool hasAnyPingReading(const ReadingsMap& readings);

class LaunchAutoConnect final : public AutoConnectPort {
 public:
  static constexpr int kMaxAttempts = 2;
  static constexpr async::Duration kRetryAfter = std::chrono::seconds(2);

  LaunchAutoConnect(state::ProviderContainer& container, async::Clock& clock) : container_(container), clock_(clock) {}
  LaunchAutoConnect(const LaunchAutoConnect&) = delete;
  LaunchAutoConnect& operator=(const LaunchAutoConnect&) = delete;

  async::Future<void> runAutoConnect() override;
  bool autoConnectDone() const override { return done_; }
  // One pass: the checks, then the attempts.
  async::Future<void> runAutoConnectPass();

  int attempts() const { return attempts_; }
  bool running() const { return running_; }

 private:
  async::Future<void> runPasses();

  state::ProviderContainer& container_;
  async::Clock& clock_;
  int attempts_ = 0;
  bool done_ = false;
  bool running_ = false;
  bool again_ = false;
  async::AliveToken alive_;
};

// The clock of the wait between the two attempts.
extern const state::Provider<async::Clock*> autoConnectClockProvider;

}  // namespace qv
