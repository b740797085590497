#pragma once
// The connection controller's session: exactly one state at a time, each with only its own
// data, moved on by commands through one transition function per state. The published
// VpnStatus is derived from the state and never kept beside it.
//
//   SessionState s = session::Idle{};
//   s = nextState(s, command::BeginConnect{launch});                // preparing
//   s = nextState(s, command::CoreSwapped{runner});                 // the new core's runner
//   s = nextState(s, command::CoreStatus{runner->status()});        // starting, connected …
//   publish(statusOf(s));
//   if (attemptOf(s) == launch) ...                                 // still this start's session
//
// The states and the commands that move them most (docs/connection-states.md has the whole map):
//
//   Idle ─BeginConnect─▶ Connecting ─CoreStatus(connected)─▶ Connected ─Reload─▶ Reconnecting
//   Connecting, Connected, Reconnecting ─CoreStatus(error), CoreDied, ConnectFailed─▶ Idle
//   any state with a runner ─Stop─▶ Stopping ─StopEnded─▶ Idle
//
// A connect on a running session first marks it (RebuildBegins): the session keeps showing
// connected until the connect has its inputs, and a refusal before then (Refused) leaves it
// exactly as it was.
//
// The transition functions are pure: no core, no window, no clock. What a transition sets off
// (the recovery limiter, the session start record, a reconnect after a core death) belongs to
// the controller, which feeds the commands one at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "connection/errors/stop_cause.h"
#include "connection/errors/vpn_status.h"
#include "platform/async/clock.h"

namespace qv {

class CoreRunner;

// One connect attempt. Every run of the connect pipeline takes the next one; the state carries
// the attempt its session belongs to, which the session's watchers compare their results with.
struct LaunchId {
  std::uint64_t value = 0;
  bool operator==(const LaunchId&) const = default;
};

namespace session {

// No session is up: before the first connect, after a stop, or after an attempt that failed or
// was abandoned.
struct Idle {
  LaunchId launch;                       // the attempt the session came to rest from
  std::optional<VpnError> lastError;     // shown as the error phase; none: disconnected
  std::optional<std::string> location;   // the location still shown: picked, or where it died
  std::optional<async::WallTime> since;  // a session that died keeps showing when it connected
  // A stopped, failed or dead runner, held until the next connect replaces it; the statuses of
  // one that failed or died on its own are still mirrored.
  std::shared_ptr<CoreRunner> runner;
};

// A connect is bringing a core up: preparing while it gathers its inputs, builds and swaps the
// core, then as the new core's runner reports it.
struct Connecting {
  LaunchId launch;
  // The runner of the session being replaced until the swap, then the new one.
  std::shared_ptr<CoreRunner> runner;
  ConnectionStatus phase = ConnectionStatus::preparing;  // preparing or starting
  std::optional<std::string> location;
  std::optional<async::WallTime> since;
};

// The core runs and the tunnel is up.
struct Connected {
  LaunchId launch;
  std::shared_ptr<CoreRunner> runner;
  std::optional<async::WallTime> since;
  std::optional<std::string> location;
  // A connect that will replace this session has begun and is gathering its inputs.
  std::optional<LaunchId> rebuild;
};

// A routing reload restarts the running core in place; the user sees one reconnecting phase
// with the session's location and connection time.
struct Reconnecting {
  LaunchId launch;
  std::shared_ptr<CoreRunner> runner;
  std::optional<std::string> location;
  std::optional<async::WallTime> since;  // given back to the session when the core is up again
};

// The core is being taken down; the status shows stopping with what it showed before.
struct Stopping {
  LaunchId launch;
  AfterStop then = AfterStop::nothing;
  std::shared_ptr<CoreRunner> runner;
  std::optional<VpnError> lastError;  // an error the session had ended on stays shown
  std::optional<std::string> location;
  std::optional<async::WallTime> since;
};

}  // namespace session

using SessionState =
    std::variant<session::Idle, session::Connecting, session::Connected, session::Reconnecting, session::Stopping>;

namespace command {

// A connect begins showing (the connect pipeline's beginConnect): preparing, no error, the
// location and time kept.
struct BeginConnect {
  static constexpr bool kAlwaysPublishes = true;
  LaunchId launch;
};

// A connect on a running session: it keeps showing connected until the connect has its inputs.
struct RebuildBegins {
  static constexpr bool kAlwaysPublishes = false;
  LaunchId launch;
};

// A connect on a running session was refused before it began showing: the session is left as
// it was, its own attempt again.
struct Refused {
  static constexpr bool kAlwaysPublishes = false;
};

// The connect gave way to a stop or the quit: a transitional phase without a connected core
// shows disconnected; anything else stays as it is.
struct Abandon {
  static constexpr bool kAlwaysPublishes = false;
  bool coreUp = false;  // the runner the state holds reports connected
};

// The old core was stopped for a connect that then gave way: nothing is left.
struct TornDown {
  static constexpr bool kAlwaysPublishes = true;
};

// The connect failed with `error`; `coreDetached`: its runner has already left the controller.
struct ConnectFailed {
  static constexpr bool kAlwaysPublishes = true;
  LaunchId launch;
  VpnError error;
  bool coreDetached = false;
};

// The new core's runner takes the old one's place.
struct CoreSwapped {
  static constexpr bool kAlwaysPublishes = false;
  std::shared_ptr<CoreRunner> runner;
};

// The attached runner published a status (any but a core death).
struct CoreStatus {
  static constexpr bool kAlwaysPublishes = true;
  VpnStatus status;
};

// The attached runner found the session's core dead: its status is error with coreDied.
struct CoreDied {
  static constexpr bool kAlwaysPublishes = true;
  VpnStatus status;
};

// The location shown is replaced (a pick on any screen, or the location that runs shown again).
struct LocationSwitch {
  static constexpr bool kAlwaysPublishes = true;
  std::optional<std::string> location;
};

// A routing reload's restart reports a status other than connected or error.
struct Reload {
  static constexpr bool kAlwaysPublishes = true;
};

// A stop takes the core down: unless the phase is disconnected, the status shows stopping.
struct Stop {
  static constexpr bool kAlwaysPublishes = false;
  AfterStop then = AfterStop::nothing;
};

// The stop is over; `final` is the runner's own status once it is down.
struct StopEnded {
  static constexpr bool kAlwaysPublishes = true;
  VpnStatus final;
};

}  // namespace command

using SessionCommand =
    std::variant<command::BeginConnect, command::RebuildBegins, command::Refused, command::Abandon, command::TornDown,
                 command::ConnectFailed, command::CoreSwapped, command::CoreStatus, command::CoreDied,
                 command::LocationSwitch, command::Reload, command::Stop, command::StopEnded>;

// One transition function per state.
SessionState onIdle(const session::Idle& state, const SessionCommand& command);
SessionState onConnecting(const session::Connecting& state, const SessionCommand& command);
SessionState onConnected(const session::Connected& state, const SessionCommand& command);
SessionState onReconnecting(const session::Reconnecting& state, const SessionCommand& command);
SessionState onStopping(const session::Stopping& state, const SessionCommand& command);
SessionState nextState(const SessionState& state, const SessionCommand& command);

// A command's status is published even when its fields equal the last one's (the runner's
// every report, a stop's end); the others publish only a change.
bool publishesAlways(const SessionCommand& command);

// The published status of the state.
VpnStatus statusOf(const SessionState& state);
// The runner the state holds, or none.
std::shared_ptr<CoreRunner> runnerOf(const SessionState& state);
// The attempt the state's session belongs to: a running session that a connect is about to
// replace answers that connect's.
LaunchId attemptOf(const SessionState& state);

// "Idle", "Connecting" …: for log lines and test names.
std::string_view stateName(const SessionState& state);
std::string_view commandName(const SessionCommand& command);

}  // namespace qv
