/*
 * Computes the session's next state from the present one and a command, by building new values and
 * never calling the runner. nextState picks the handler of the state held; the handler first tries
 * common, whose answers hold in every state, and then its own lambdas, and a command with no
 * answer leaves the state as it was. The launch id and the runner travel from state to state,
 * which ties later reports to an attempt. statusOf, runnerOf and attemptOf read a state back
 * without changing it.
 */
#include "connection/controller/session_state.h"

#include <type_traits>

namespace qv {

namespace {

// Joins the lambdas given into one overload set for std::visit. A lambda naming a command's exact
// type wins over a const auto& one, so the catch-alls below receive only the commands that have no
// lambda of their own.
template <class... F>
struct SessionVisit : F... {
  using F::operator()...;
};
template <class... F>
SessionVisit(F...) -> SessionVisit<F...>;

// What the runner's own status makes of the session, for an attempt and a runner.
SessionState mirrored(LaunchId launch, std::shared_ptr<CoreRunner> runner, const VpnStatus& s,
                      AfterStop then = AfterStop::nothing) {
  switch (s.status) {
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
      // Both early phases share one state; the runner's status is kept as its phase, so that
      // statusOf can still tell preparing from starting.
      return session::Connecting{launch, std::move(runner), s.status, s.location, s.connectedSince};
    case ConnectionStatus::connected:
      // The launch passed in becomes the session's own and no rebuild is left pending, so a
      // connected report also settles a rebuild.
      return session::Connected{launch, std::move(runner), s.connectedSince, s.location, std::nullopt};
    case ConnectionStatus::reconnecting:
      return session::Reconnecting{launch, std::move(runner), s.location, s.connectedSince};
    case ConnectionStatus::stopping:
      // then stays at nothing unless the caller passes one. onStopping does, so a further stopping
      // report does not lose what is to follow the stop.
      return session::Stopping{launch, then, std::move(runner), s.error, s.location, s.connectedSince};
    case ConnectionStatus::error:
      // An error phase always names its code; a runner that gave none failed to connect.
      return session::Idle{launch, s.error.value_or(VpnError{VpnErrorCode::connectFailed, {}}), s.location,
                           s.connectedSince, std::move(runner)};
    case ConnectionStatus::disconnected:
      break;
  }
  // Disconnected shows no error but keeps the location and time the runner reported, and holds on
  // to the runner.
  return session::Idle{launch, std::nullopt, s.location, s.connectedSince, std::move(runner)};
}

// The stop is over: the runner's final error when it ended in one, else nothing shown.
SessionState stopped(LaunchId launch, std::shared_ptr<CoreRunner> runner, const VpnStatus& final) {
  if (final.status == ConnectionStatus::error) return mirrored(launch, std::move(runner), final);
  // Unlike a disconnected report passed through mirrored, the end of a stop clears location and
  // time even if the final status still carries them.
  return session::Idle{launch, std::nullopt, std::nullopt, std::nullopt, std::move(runner)};
}

// The launch comes from the command, not from the state, so the failure is filed under the attempt
// it names. The runner is kept unless the command says the core was detached; location and time
// are dropped either way.
session::Idle failed(const command::ConnectFailed& c, std::shared_ptr<CoreRunner> runner) {
  return session::Idle{c.launch, c.error, std::nullopt, std::nullopt, c.coreDetached ? nullptr : std::move(runner)};
}

// The commands every state answers alike: a failed attempt, the end of a torn-down one, and
// the end of a stop.
template <class S>
std::optional<SessionState> common(const S& s, LaunchId attempt, const SessionCommand& command) {
  // A runner's report, the reload's included, only means something of the runner the state
  // holds; without one there is nothing it could be about.
  const bool fromRunner = std::holds_alternative<command::CoreStatus>(command) ||
                          std::holds_alternative<command::CoreDied>(command) ||
                          std::holds_alternative<command::Reload>(command);
  // Returning the unchanged state, not nullopt, ends the handling here, so the handlers' own
  // lambdas for CoreStatus and Reload run only with a runner present.
  if (fromRunner && !s.runner) return SessionState(s);
  if (const auto* c = std::get_if<command::ConnectFailed>(&command)) return failed(*c, s.runner);
  // The runner goes too. Reports are then ignored until a CoreSwapped brings a new one, since a
  // BeginConnect only carries over the empty pointer.
  if (std::holds_alternative<command::TornDown>(command)) return session::Idle{attempt, {}, {}, {}, nullptr};
  if (const auto* c = std::get_if<command::StopEnded>(&command)) return stopped(attempt, s.runner, c->final);
  // The runner's last status decides what is shown: an error without a code, for instance, ends in
  // Idle with connectFailed.
  if (const auto* c = std::get_if<command::CoreDied>(&command)) return mirrored(attempt, s.runner, c->status);
  // An empty result tells the handler that the command is its own to answer.
  return std::nullopt;
}

// Takes the state by value and returns the same type, so a location switch changes neither the
// phase nor the launch nor the runner.
template <class S>
S withLocation(S s, std::optional<std::string> location) {
  s.location = std::move(location);
  return s;
}

}  // namespace

// Idle covers both a disconnected session and one that ended in an error; lastError tells them
// apart. It may still hold a runner, and a report from that runner can move the session straight
// to another state without a BeginConnect.
SessionState onIdle(const session::Idle& s, const SessionCommand& command) {
  if (auto next = common(s, s.launch, command)) return *next;
  return std::visit(
      SessionVisit{
          [&](const command::BeginConnect& c) -> SessionState {
            // An error shown until now disappears, because statusOf reports none while connecting.
            // The old runner stays in place until a swap replaces it.
            return session::Connecting{c.launch, s.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::CoreSwapped& c) -> SessionState {
            // Nothing shows until the new runner reports its first phase.
            auto next = s;
            next.runner = c.runner;
            return next;
          },
          [&](const command::CoreStatus& c) -> SessionState { return mirrored(s.launch, s.runner, c.status); },
          [&](const command::LocationSwitch& c) -> SessionState { return withLocation(s, c.location); },
          [&](const command::Reload&) -> SessionState {
            return session::Reconnecting{s.launch, s.runner, s.location, s.since};
          },
          [&](const command::Stop& c) -> SessionState {
            // A disconnected session has nothing to show stopping; one that ended in an error does.
            if (!s.lastError) return s;
            // The error goes along so that statusOf keeps reporting it beside the stopping status.
            return session::Stopping{s.launch, c.then, s.runner, s.lastError, s.location, s.since};
          },
          [&](const auto&) -> SessionState { return s; },
      },
      command);
}

// Handles an attempt on its way up. It leaves this state when a runner report, a failure, a stop,
// a reload or an abandon says so; RebuildBegins and Refused change nothing, as the pending rebuild
// is a matter of Connected alone.
SessionState onConnecting(const session::Connecting& s, const SessionCommand& command) {
  if (auto next = common(s, s.launch, command)) return *next;
  return std::visit(
      SessionVisit{
          [&](const command::BeginConnect& c) -> SessionState {
            // A newer connect takes over under its own launch id and starts again at preparing,
            // even if the phase had already reached starting.
            return session::Connecting{c.launch, s.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::Abandon& c) -> SessionState {
            // A rebuild whose old core still runs keeps showing what it showed.
            if (c.coreUp) return s;
            // Location and time are cleared, but the runner is kept, unlike after TornDown.
            return session::Idle{s.launch, {}, {}, {}, s.runner};
          },
          [&](const command::CoreSwapped& c) -> SessionState {
            // The phase is kept, so a swap during starting still shows starting; the same swap in
            // the connected, reconnecting or stopping state goes back to preparing.
            return session::Connecting{s.launch, c.runner, s.phase, s.location, s.since};
          },
          [&](const command::CoreStatus& c) -> SessionState { return mirrored(s.launch, s.runner, c.status); },
          [&](const command::LocationSwitch& c) -> SessionState { return withLocation(s, c.location); },
          [&](const command::Reload&) -> SessionState {
            return session::Reconnecting{s.launch, s.runner, s.location, s.since};
          },
          [&](const command::Stop& c) -> SessionState {
            return session::Stopping{s.launch, c.then, s.runner, std::nullopt, s.location, s.since};
          },
          [&](const auto&) -> SessionState { return s; },
      },
      command);
}

SessionState onConnected(const session::Connected& s, const SessionCommand& command) {
  // With launch 4 and rebuild 5 pending, attempt is 5, and a runner report, swap, reload or stop
  // carries the session on under 5. With no rebuild pending it stays 4.
  const LaunchId attempt = s.rebuild.value_or(s.launch);
  if (auto next = common(s, attempt, command)) return *next;
  return std::visit(
      SessionVisit{
          [&](const command::BeginConnect& c) -> SessionState {
            return session::Connecting{c.launch, s.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::RebuildBegins& c) -> SessionState {
            auto next = s;
            // The session stays connected and statusOf returns the same as before; only attemptOf
            // now answers with the rebuild's launch.
            next.rebuild = c.launch;
            return next;
          },
          [&](const command::Refused&) -> SessionState {
            auto next = s;
            // The running session goes on under its old launch: after rebuild 5 of launch 4 is
            // refused, attemptOf answers 4 again.
            next.rebuild.reset();
            return next;
          },
          [&](const command::CoreSwapped& c) -> SessionState {
            // The new runner has not reported yet, so the status leaves connected here, while
            // location and time are carried over.
            return session::Connecting{attempt, c.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::CoreStatus& c) -> SessionState { return mirrored(attempt, s.runner, c.status); },
          [&](const command::LocationSwitch& c) -> SessionState { return withLocation(s, c.location); },
          [&](const command::Reload&) -> SessionState {
            return session::Reconnecting{attempt, s.runner, s.location, s.since};
          },
          [&](const command::Stop& c) -> SessionState {
            return session::Stopping{attempt, c.then, s.runner, std::nullopt, s.location, s.since};
          },
          // Abandon: a connected session is no transitional phase; it stays as it is.
          [&](const auto&) -> SessionState { return s; },
      },
      command);
}

// Handles a core that is being restarted under a session. Its main difference from the other
// states is that a connected report resumes the session instead of being mirrored as a fresh one.
SessionState onReconnecting(const session::Reconnecting& s, const SessionCommand& command) {
  if (auto next = common(s, s.launch, command)) return *next;
  return std::visit(
      SessionVisit{
          [&](const command::BeginConnect& c) -> SessionState {
            return session::Connecting{c.launch, s.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::Abandon& c) -> SessionState {
            if (c.coreUp) return s;
            // With no core up there is nothing left to reconnect, so the session ends without an
            // error.
            return session::Idle{s.launch, {}, {}, {}, s.runner};
          },
          [&](const command::CoreSwapped& c) -> SessionState {
            return session::Connecting{s.launch, c.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::CoreStatus& c) -> SessionState {
            // The restarted core is up: the session goes on with the time it first connected.
            if (c.status.status == ConnectionStatus::connected) {
              // A session connected since 10:00 whose core is back at 10:07 still shows 10:00; the
              // 10:07 of the report is used only when no earlier time is known.
              const auto since = s.since ? s.since : c.status.connectedSince;
              return session::Connected{s.launch, s.runner, since, c.status.location, std::nullopt};
            }
            // Other reports go through mirrored, so an error ends the reconnecting in Idle with
            // that error.
            return mirrored(s.launch, s.runner, c.status);
          },
          [&](const command::LocationSwitch& c) -> SessionState { return withLocation(s, c.location); },
          [&](const command::Stop& c) -> SessionState {
            return session::Stopping{s.launch, c.then, s.runner, std::nullopt, s.location, s.since};
          },
          // Reload: each report of the restart shows the same reconnecting again.
          [&](const auto&) -> SessionState { return s; },
      },
      command);
}

// Normally left through StopEnded, which common answers. Until then the runner's reports still
// count, and a BeginConnect moves on to the new attempt without waiting for the stop to end.
SessionState onStopping(const session::Stopping& s, const SessionCommand& command) {
  if (auto next = common(s, s.launch, command)) return *next;
  return std::visit(
      SessionVisit{
          [&](const command::BeginConnect& c) -> SessionState {
            return session::Connecting{c.launch, s.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::Abandon& c) -> SessionState {
            if (c.coreUp) return s;
            return session::Idle{s.launch, {}, {}, {}, s.runner};
          },
          [&](const command::CoreSwapped& c) -> SessionState {
            return session::Connecting{s.launch, c.runner, ConnectionStatus::preparing, s.location, s.since};
          },
          [&](const command::CoreStatus& c) -> SessionState { return mirrored(s.launch, s.runner, c.status, s.then); },
          [&](const command::LocationSwitch& c) -> SessionState { return withLocation(s, c.location); },
          [&](const command::Reload&) -> SessionState {
            return session::Reconnecting{s.launch, s.runner, s.location, s.since};
          },
          [&](const command::Stop& c) -> SessionState {
            auto next = s;
            // A repeated stop replaces only what is to follow: the last request wins, while
            // launch, runner and any error shown stay the same.
            next.then = c.then;
            return next;
          },
          [&](const auto&) -> SessionState { return s; },
      },
      command);
}

// The state passed in is not modified, so the caller has to store the result. There is no
// catch-all here on purpose of the type check: a new state without a handler does not compile.
SessionState nextState(const SessionState& state, const SessionCommand& command) {
  return std::visit(SessionVisit{
                        [&](const session::Idle& s) { return onIdle(s, command); },
                        [&](const session::Connecting& s) { return onConnecting(s, command); },
                        [&](const session::Connected& s) { return onConnected(s, command); },
                        [&](const session::Reconnecting& s) { return onReconnecting(s, command); },
                        [&](const session::Stopping& s) { return onStopping(s, command); },
                    },
                    state);
}

// The answer depends on the command's type, not its contents, so every command struct has to
// define kAlwaysPublishes.
bool publishesAlways(const SessionCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kAlwaysPublishes; }, command);
}

// Turns a state back into the status shown. Idle gives error or disconnected depending on
// lastError: with connectFailed set it is error, with none it is disconnected. Apart from Idle,
// only Stopping can carry an error.
VpnStatus statusOf(const SessionState& state) {
  return std::visit(SessionVisit{
                        [](const session::Idle& s) {
                          return VpnStatus{s.lastError,
                                           s.lastError ? ConnectionStatus::error : ConnectionStatus::disconnected,
                                           s.location, s.since};
                        },
                        [](const session::Connecting& s) {
                          return VpnStatus{std::nullopt, s.phase, s.location, s.since};
                        },
                        [](const session::Connected& s) {
                          return VpnStatus{std::nullopt, ConnectionStatus::connected, s.location, s.since};
                        },
                        [](const session::Reconnecting& s) {
                          return VpnStatus{std::nullopt, ConnectionStatus::reconnecting, s.location, s.since};
                        },
                        [](const session::Stopping& s) {
                          return VpnStatus{s.lastError, ConnectionStatus::stopping, s.location, s.since};
                        },
                    },
                    state);
}

// One generic lambda is enough because every state has a runner member. The result may be null,
// after a TornDown for example; otherwise the returned copy shares ownership and keeps the runner
// alive.
std::shared_ptr<CoreRunner> runnerOf(const SessionState& state) {
  return std::visit([](const auto& s) { return s.runner; }, state);
}

// Uses the same rule as attempt in onConnected, and the two have to agree: a pending rebuild's
// launch comes before the one the session connected under.
LaunchId attemptOf(const SessionState& state) {
  return std::visit(SessionVisit{
                        [](const session::Connected& s) { return s.rebuild.value_or(s.launch); },
                        [](const auto& s) { return s.launch; },
                    },
                    state);
}

// The views point at string literals, so they stay valid after the state is gone.
std::string_view stateName(const SessionState& state) {
  return std::visit(SessionVisit{
                        [](const session::Idle&) { return std::string_view("Idle"); },
                        [](const session::Connecting&) { return std::string_view("Connecting"); },
                        [](const session::Connected&) { return std::string_view("Connected"); },
                        [](const session::Reconnecting&) { return std::string_view("Reconnecting"); },
                        [](const session::Stopping&) { return std::string_view("Stopping"); },
                    },
                    state);
}

// Like stateName, it lists each alternative without a catch-all, so a new command has to be named
// here before the code compiles.
std::string_view commandName(const SessionCommand& command) {
  return std::visit(SessionVisit{
                        [](const command::BeginConnect&) { return std::string_view("BeginConnect"); },
                        [](const command::RebuildBegins&) { return std::string_view("RebuildBegins"); },
                        [](const command::Refused&) { return std::string_view("Refused"); },
                        [](const command::Abandon&) { return std::string_view("Abandon"); },
                        [](const command::TornDown&) { return std::string_view("TornDown"); },
                        [](const command::ConnectFailed&) { return std::string_view("ConnectFailed"); },
                        [](const command::CoreSwapped&) { return std::string_view("CoreSwapped"); },
                        [](const command::CoreStatus&) { return std::string_view("CoreStatus"); },
                        [](const command::CoreDied&) { return std::string_view("CoreDied"); },
                        [](const command::LocationSwitch&) { return std::string_view("LocationSwitch"); },
                        [](const command::Reload&) { return std::string_view("Reload"); },
                        [](const command::Stop&) { return std::string_view("Stop"); },
                        [](const command::StopEnded&) { return std::string_view("StopEnded"); },
                    },
                    command);
}

}  // namespace qv
