#pragma once
// The connection controller's session, one state at a time, each with only its own data. The
// published VpnStatus is derived from the state; a transition publishes a new status object
// even when its fields equal the previous one's.
//
//   Idle ──installCoreRunner──▶ Mirroring ──disconnect──▶ Stopping ──▶ Idle{stoppedByUser}
//     ▲                          │  (the runner's statuses, core deaths included)
//     └──── detach for a failed system proxy ◀┘
//
// Whether the app is quitting and how many disconnects are queued are the controller's own
// (they outlive every session); everything a session has is here.

#include <memory>
#include <optional>
#include <variant>

#include "connection/errors/vpn_status.h"
#include "core/runner/core_runner.h"
#include "platform/async/clock.h"

namespace qv {

namespace session {

// No session is up: before the first connect, after a stop, or after an attempt that failed or
// was abandoned. A stop that found no core leaves the status as it was.
struct Idle {
  VpnStatus shown = kDisconnectedStatus;  // disconnected, or what the last attempt ended with
  bool stoppedByUser = false;             // the user (or the quit on the user's behalf) stopped it
  std::shared_ptr<CoreRunner> keptRunner; // a user's stop keeps its stopped runner until the next swap
};

// A core runner is attached and its status stream is mirrored into the controller's.
struct Mirroring {
  std::shared_ptr<CoreRunner> runner;
  VpnStatus shown;                                    // the runner's last status, as published
  std::optional<async::WallTime> keptConnectedSince;  // held while a routing reload rebuilds
};

// The user's stop is taking the core down; the status shows the phase stopping.
struct Stopping {
  std::shared_ptr<CoreRunner> runner;
  VpnStatus from;  // the status before the stop began
};

}  // namespace session

using SessionState = std::variant<session::Idle, session::Mirroring, session::Stopping>;

VpnStatus statusOf(const SessionState& state);
// The runner the controller holds in this state, or none.
std::shared_ptr<CoreRunner> runnerOf(const SessionState& state);

}  // namespace qv
