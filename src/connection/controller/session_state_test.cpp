// The session's transitions, with no core and no window: the runners here are bare objects
// whose identity is all the table looks at.
#include "connection/controller/session_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runner/core_runner.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using S = ConnectionStatus;

// The two times are an hour apart so a row can tell which one survived: a restarted core reports
// kT1, yet the reconnected session must still show kT0.
const async::WallTime kT0 = async::WallTime(std::chrono::milliseconds(1767225600000));
const async::WallTime kT1 = kT0 + 1h;
// Neither attempt equals the 0 of a default LaunchId, so a transition that drops the attempt
// cannot pass for one that carries it over.
constexpr LaunchId kL1{1};
constexpr LaunchId kL2{2};
// The codes differ, so an expected status tells an error kept from the state apart from one
// brought in by the command.
const VpnError kDied{VpnErrorCode::coreDied, "xray exited with 2 while connected"};
const VpnError kPortTaken{VpnErrorCode::portInUse, "xray gRPC API did not respond in 5s"};

// Both runners are made the same way and differ only as objects. The states copy the shared_ptr,
// so a row can expect exactly the old or the fresh one.
struct Runners {
  std::shared_ptr<CoreRunner> old = CoreRunner::create();
  std::shared_ptr<CoreRunner> fresh = CoreRunner::create();
};

// Builds an expected status from the phase outward; whatever is left out must be absent from the
// status, so shows(S::preparing) also demands no location, no time and no error.
VpnStatus shows(S phase, std::optional<std::string> location = std::nullopt,
                std::optional<async::WallTime> since = std::nullopt, std::optional<VpnError> error = std::nullopt) {
  // VpnStatus takes the error first and the phase second, unlike the parameters here, so the order
  // of this list matters.
  return VpnStatus{std::move(error), phase, std::move(location), since};
}

// Gives the same value as shows, under another name: in a row this one is what goes in with a
// command, and shows is what must come out.
VpnStatus runnerSays(S phase, std::optional<std::string> location = std::nullopt,
                     std::optional<async::WallTime> since = std::nullopt,
                     std::optional<VpnError> error = std::nullopt) {
  return shows(phase, std::move(location), since, std::move(error));
}

// Rows are filled by position, so a new field belongs at the end or every row has to change. The
// first three fields are the input, the rest the expected result.
struct Row {
  const char* name;
  SessionState from;
  SessionCommand command;
  std::string_view state;  // the next state's name
  VpnStatus shown;         // its published status
  // Null means the next state must hold no runner at all, as after TornDown.
  std::shared_ptr<CoreRunner> runner;
  LaunchId attempt;
  bool published;  // the transition publishes (a change, or a command that always does)
};

// Each row starts from its own fixed state and applies a single command, so rows do not depend on
// each other or on their order.
TEST(SessionTransitions, EveryPairTheSessionGoesThrough) {
  const Runners r;
  const session::Idle idle{kL1};
  // Every field is filled, which shows what a command keeps: BeginConnect drops the error but
  // keeps Oslo, kT0 and the old runner, while StopEnded clears all that is shown.
  const session::Idle idleDied{kL1, kDied, "Oslo", kT0, r.old};
  // Before the swap: the attempt is already the new one, kL2, while the runner is still the old
  // session's.
  const session::Connecting connecting{kL2, r.old, S::preparing, "Oslo", kT0};
  // After the swap: the fresh runner is in place and no location or time is known until it reports
  // connected.
  const session::Connecting starting{kL2, r.fresh, S::starting, std::nullopt, std::nullopt};
  const session::Connected connected{kL1, r.old, kT0, "Oslo", std::nullopt};
  // Differs from the state above only in the pending rebuild, and that alone makes attemptOf
  // answer kL2 instead of kL1. Refused clears it, so that row expects kL1 again.
  const session::Connected rebuilding{kL1, r.old, kT0, "Oslo", kL2};
  // Reconnecting takes the location before the time, while Connected takes them the other way
  // round.
  const session::Reconnecting reconnecting{kL1, r.old, "Oslo", kT0};
  const session::Stopping stopping{kL1, AfterStop::nothing, r.old, std::nullopt, "Oslo", kT0};

  const std::vector<Row> rows = {
      // Idle: nothing runs.
      {"a connect begins", idle, command::BeginConnect{kL2}, "Connecting", shows(S::preparing), nullptr, kL2, true},
      {"a connect after a death keeps the place shown", idleDied, command::BeginConnect{kL2}, "Connecting",
       shows(S::preparing, "Oslo", kT0), r.old, kL2, true},
      {"a connect refused while down", idle, command::ConnectFailed{kL2, kPortTaken}, "Idle",
       shows(S::error, std::nullopt, std::nullopt, kPortTaken), nullptr, kL2, true},
      {"a runner attached shows nothing yet", idle, command::CoreSwapped{r.fresh}, "Idle", shows(S::disconnected),
       r.fresh, kL1, false},
      {"its first report", session::Idle{kL1, {}, {}, {}, r.fresh}, command::CoreStatus{runnerSays(S::preparing)},
       "Connecting", shows(S::preparing), r.fresh, kL1, true},
      {"a pick while down", idle, command::LocationSwitch{"Paris"}, "Idle", shows(S::disconnected, "Paris"), nullptr,
       kL1, true},
      {"a stop with nothing shown", idle, command::Stop{}, "Idle", shows(S::disconnected), nullptr, kL1, false},
      {"a stop after a death", idleDied, command::Stop{}, "Stopping", shows(S::stopping, "Oslo", kT0, kDied), r.old,
       kL1, true},
      {"the stop's end", idleDied, command::StopEnded{runnerSays(S::disconnected)}, "Idle", shows(S::disconnected),
       r.old, kL1, true},
      {"an abandoned connect leaves idle alone", idleDied, command::Abandon{}, "Idle",
       shows(S::error, "Oslo", kT0, kDied), r.old, kL1, false},

      // Connecting: a core is being brought up.
      {"the new core's runner", connecting, command::CoreSwapped{r.fresh}, "Connecting",
       shows(S::preparing, "Oslo", kT0), r.fresh, kL2, false},
      {"the runner begins", connecting, command::CoreStatus{runnerSays(S::preparing)}, "Connecting",
       shows(S::preparing), r.old, kL2, true},
      {"the core starts", starting, command::CoreStatus{runnerSays(S::starting)}, "Connecting", shows(S::starting),
       r.fresh, kL2, true},
      {"the core is up", starting, command::CoreStatus{runnerSays(S::connected, "Paris", kT1)}, "Connected",
       shows(S::connected, "Paris", kT1), r.fresh, kL2, true},
      {"the core fails to start", starting,
       command::CoreStatus{runnerSays(S::error, std::nullopt, std::nullopt, kPortTaken)}, "Idle",
       shows(S::error, std::nullopt, std::nullopt, kPortTaken), r.fresh, kL2, true},
      {"the start gives way to a stop", starting, command::CoreStatus{runnerSays(S::disconnected)}, "Idle",
       shows(S::disconnected), r.fresh, kL2, true},
      {"the old core dies during a rebuild", connecting, command::CoreDied{runnerSays(S::error, "Oslo", kT0, kDied)},
       "Idle", shows(S::error, "Oslo", kT0, kDied), r.old, kL2, true},
      {"abandoned", starting, command::Abandon{false}, "Idle", shows(S::disconnected), r.fresh, kL2, true},
      {"abandoned while the old core still runs", connecting, command::Abandon{true}, "Connecting",
       shows(S::preparing, "Oslo", kT0), r.old, kL2, false},
      {"abandoned after the old core stopped", connecting, command::TornDown{}, "Idle", shows(S::disconnected),
       nullptr, kL2, true},
      {"the build fails", connecting, command::ConnectFailed{kL2, kPortTaken}, "Idle",
       shows(S::error, std::nullopt, std::nullopt, kPortTaken), r.old, kL2, true},
      {"the system proxy fails after the detach", starting, command::ConnectFailed{kL2, kPortTaken, true}, "Idle",
       shows(S::error, std::nullopt, std::nullopt, kPortTaken), nullptr, kL2, true},
      {"a pick while connecting", connecting, command::LocationSwitch{"Paris"}, "Connecting",
       shows(S::preparing, "Paris", kT0), r.old, kL2, true},
      {"a stop", connecting, command::Stop{}, "Stopping", shows(S::stopping, "Oslo", kT0), r.old, kL2, true},

      // Connected: the tunnel is up.
      {"a connect on the running session", connected, command::RebuildBegins{kL2}, "Connected",
       shows(S::connected, "Oslo", kT0), r.old, kL2, false},
      {"the rebuild refused", rebuilding, command::Refused{}, "Connected", shows(S::connected, "Oslo", kT0), r.old,
       kL1, false},
      {"the rebuild has its inputs", rebuilding, command::BeginConnect{kL2}, "Connecting",
       shows(S::preparing, "Oslo", kT0), r.old, kL2, true},
      {"the rebuild failed and keeps the session", rebuilding,
       command::CoreStatus{runnerSays(S::connected, "Oslo", kT0)}, "Connected", shows(S::connected, "Oslo", kT0),
       r.old, kL2, true},
      {"abandoned while connected", rebuilding, command::Abandon{true}, "Connected", shows(S::connected, "Oslo", kT0),
       r.old, kL2, false},
      {"the core dies", connected, command::CoreDied{runnerSays(S::error, "Oslo", kT0, kDied)}, "Idle",
       shows(S::error, "Oslo", kT0, kDied), r.old, kL1, true},
      {"the quit stops the core", connected, command::Stop{AfterStop::quit}, "Stopping",
       shows(S::stopping, "Oslo", kT0), r.old, kL1, true},
      {"stopped from elsewhere", connected, command::CoreStatus{runnerSays(S::disconnected)}, "Idle",
       shows(S::disconnected), r.old, kL1, true},
      {"the user's stop", connected, command::Stop{}, "Stopping", shows(S::stopping, "Oslo", kT0), r.old, kL1, true},
      {"a restart's stop", connected, command::Stop{AfterStop::reconnect}, "Stopping",
       shows(S::stopping, "Oslo", kT0), r.old, kL1, true},
      {"a reload restarts the core", connected, command::Reload{}, "Reconnecting",
       shows(S::reconnecting, "Oslo", kT0), r.old, kL1, true},
      {"the running location shown again", connected, command::LocationSwitch{"Paris"}, "Connected",
       shows(S::connected, "Paris", kT0), r.old, kL1, true},

      // Reconnecting: a routing reload restarts the core in place.
      {"every report of the restart", reconnecting, command::Reload{}, "Reconnecting",
       shows(S::reconnecting, "Oslo", kT0), r.old, kL1, true},
      {"up again with the first connection time", reconnecting,
       command::CoreStatus{runnerSays(S::connected, "Oslo", kT1)}, "Connected", shows(S::connected, "Oslo", kT0),
       r.old, kL1, true},
      {"the restarted core fails", reconnecting,
       command::CoreStatus{runnerSays(S::error, std::nullopt, std::nullopt, kPortTaken)}, "Idle",
       shows(S::error, std::nullopt, std::nullopt, kPortTaken), r.old, kL1, true},
      {"the reload ended without a restart", reconnecting, command::CoreStatus{runnerSays(S::disconnected)}, "Idle",
       shows(S::disconnected), r.old, kL1, true},
      {"the core dies during the reload", reconnecting, command::CoreDied{runnerSays(S::error, "Oslo", kT0, kDied)},
       "Idle", shows(S::error, "Oslo", kT0, kDied), r.old, kL1, true},

      // Stopping: the core is being taken down.
      {"the stop is over", stopping, command::StopEnded{runnerSays(S::disconnected)}, "Idle", shows(S::disconnected),
       r.old, kL1, true},
      {"the stop ended in the runner's error", stopping,
       command::StopEnded{runnerSays(S::error, std::nullopt, std::nullopt, kDied)}, "Idle",
       shows(S::error, std::nullopt, std::nullopt, kDied), r.old, kL1, true},
      {"the quit's stop is over", session::Stopping{kL1, AfterStop::quit, r.old, {}, "Oslo", kT0},
       command::CoreStatus{runnerSays(S::disconnected)}, "Idle", shows(S::disconnected), r.old, kL1, true},
      {"a pick while stopping", stopping, command::LocationSwitch{std::nullopt}, "Stopping",
       shows(S::stopping, std::nullopt, kT0), r.old, kL1, true},
  };
  // The checks are EXPECTs, so a failing row is reported and the remaining rows still run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // nextState returns a new state and leaves its argument alone, so row.from can still be
    // compared with the result below.
    const auto next = nextState(row.from, row.command);
    EXPECT_EQ(stateName(next), row.state) << commandName(row.command);
    EXPECT_EQ(statusOf(next), row.shown) << statusOf(next).toString() << " vs " << row.shown.toString();
    // Compares the pointers, which catches a transition that keeps the old runner where the fresh
    // one should have taken over.
    EXPECT_EQ(runnerOf(next), row.runner);
    EXPECT_EQ(attemptOf(next), row.attempt);
    // A command publishes if its type always does or if the status changed. Stop shows both sides:
    // from idle the status stays disconnected, so nothing is published; from idleDied it goes from
    // error to stopping, so it is. A new runner or attempt alone does not count, as the
    // CoreSwapped and RebuildBegins rows show.
    EXPECT_EQ(publishesAlways(row.command) || statusOf(next) != statusOf(row.from), row.published);
  }
}

TEST(SessionTransitions, CommandsThatDoNotApplyLeaveTheStateAsItIs) {
  const Runners r;
  // Connected is left out on purpose: it is the state that RebuildBegins and Refused do act on.
  const std::vector<SessionState> states = {
      session::Idle{kL1, kDied, "Oslo", kT0, r.old},
      session::Connecting{kL2, r.fresh, S::starting, std::nullopt, std::nullopt},
      session::Reconnecting{kL1, r.old, "Oslo", kT0},
      session::Stopping{kL1, AfterStop::nothing, r.old, std::nullopt, "Oslo", kT0},
  };
  // A runner's report needs a runner to be about.
  for (const SessionCommand& report : {SessionCommand(command::CoreStatus{runnerSays(S::connected, "Paris", kT1)}),
                                       SessionCommand(command::CoreDied{runnerSays(S::error, "Paris", kT1, kDied)}),
                                       SessionCommand(command::Reload{})}) {
    // This Idle holds no runner. With one attached, a preparing report would move it to
    // Connecting, as a row of the table above expects.
    const auto next = nextState(session::Idle{kL1}, report);
    EXPECT_EQ(stateName(next), "Idle") << commandName(report);
    // The name alone would not be enough, since Idle can also show an error: the whole status
    // proves that nothing of the report, such as kDied, was taken over.
    EXPECT_EQ(statusOf(next), kDisconnectedStatus) << commandName(report);
  }
  // Only a running session is rebuilt or refused.
  for (const auto& state : states) {
    SCOPED_TRACE(stateName(state));
    for (const SessionCommand& command :
         {SessionCommand(command::RebuildBegins{kL2}), SessionCommand(command::Refused{})}) {
      const auto next = nextState(state, command);
      EXPECT_EQ(stateName(next), stateName(state));
      EXPECT_EQ(statusOf(next), statusOf(state));
      // The states that carry kL1 show that the kL2 of RebuildBegins was not noted down anywhere.
      EXPECT_EQ(attemptOf(next), attemptOf(state));
    }
  }
}

// The states a session can reach from its first one, a few commands deep: whatever the order,
// what the status shows is what the state is.
TEST(SessionTransitions, NoSequenceShowsWhatItsStateIsNot) {
  // Walks the full tree of command sequences, four deep, and checks each state on the way rather
  // than only the last. Many of these orders would not occur in a normal connect, which is the
  // point.
  const Runners r;
  const std::vector<SessionCommand> commands = {
      command::BeginConnect{kL2},
      command::RebuildBegins{kL2},
      command::Refused{},
      command::Abandon{false},
      command::TornDown{},
      command::ConnectFailed{kL2, kPortTaken},
      command::CoreSwapped{r.fresh},
      command::CoreStatus{runnerSays(S::starting)},
      command::CoreStatus{runnerSays(S::connected, "Paris", kT1)},
      command::CoreStatus{runnerSays(S::disconnected)},
      command::CoreStatus{runnerSays(S::error)},
      command::CoreDied{runnerSays(S::error, "Paris", kT1, kDied)},
      command::LocationSwitch{"Oslo"},
      command::Reload{},
      command::Stop{},
      command::StopEnded{runnerSays(S::disconnected)},
  };
  // A default Idle: no runner, no error, attempt 0.
  std::vector<SessionState> frontier = {session::Idle{}};
  int seen = 0;
  for (int depth = 0; depth < 4; ++depth) {
    // The next level is collected apart, because growing frontier while looping over it would
    // invalidate the iteration. Equal states are not merged, so each level is 16 times the size of
    // the one before.
    std::vector<SessionState> next;
    for (const auto& state : frontier) {
      for (const auto& command : commands) {
        const auto after = nextState(state, command);
        const auto shown = statusOf(after);
        const auto name = stateName(after);
        ++seen;
        // Holds in both directions: the error phase appears exactly when Idle has an error to
        // show. A Stopping state may carry an error too, but its phase is stopping, so both sides
        // are false. ASSERT ends the test at the first mismatch instead of repeating it for
        // thousands of sequences.
        ASSERT_EQ(shown.status == S::error, shown.error.has_value() && name == "Idle")
            << name << " after " << commandName(command);
        if (shown.status == S::connected) {
          ASSERT_EQ(name, "Connected") << commandName(command);
          // BeginConnect followed directly by the connected report is a sequence in which no
          // runner was ever swapped in; it must not end up showing connected.
          ASSERT_TRUE(runnerOf(after)) << "a connected session holds its runner";
        }
        if (shown.status == S::reconnecting) {
          ASSERT_EQ(name, "Reconnecting");
        }
        if (shown.status == S::stopping) {
          ASSERT_EQ(name, "Stopping");
        }
        // A state on its way up or down must not look disconnected, even after a disconnected
        // report: it has to have come to rest in Idle.
        if (shown.status == S::disconnected) {
          ASSERT_EQ(name, "Idle");
        }
        // Both phases belong to one state, which tells them apart by its phase field.
        if (shown.status == S::preparing || shown.status == S::starting) {
          ASSERT_EQ(name, "Connecting");
        }
        next.push_back(after);
      }
    }
    frontier = std::move(next);
  }
  // With 16 commands the four levels give 16 + 256 + 4096 + 65536 = 69904 transitions. Three
  // levels would give only 4368, so the bound proves the last level ran. Dropping one command
  // gives 54240 and fails here, so the bound has to follow the command list.
  EXPECT_GT(seen, 60000);
}

// A whole connect, as the pipeline and the new runner feed it, and what each step publishes.
TEST(SessionTransitions, AConnectFromIdlePublishesPreparingStartingConnected) {
  // Unlike the table, the commands here build on each other: each one meets the state the previous
  // one left.
  const Runners r;
  SessionState s = session::Idle{};
  std::vector<VpnStatus> published;
  // Applies one command and records the status by the same publishing rule as the table. The old
  // status has to be read before s is overwritten, or no change would ever be seen.
  const auto feed = [&](const SessionCommand& c) {
    const auto before = statusOf(s);
    s = nextState(s, c);
    if (publishesAlways(c) || statusOf(s) != before) published.push_back(statusOf(s));
  };
  feed(command::BeginConnect{kL2});
  // Comes before the reports, since those are from the fresh runner. It leaves the status as it
  // was and publishes nothing.
  feed(command::CoreSwapped{r.fresh});
  feed(command::CoreStatus{runnerSays(S::preparing)});
  feed(command::CoreStatus{runnerSays(S::starting)});
  feed(command::CoreStatus{runnerSays(S::connected, "Paris", kT1)});
  // Five commands give four statuses. Preparing appears twice, once for BeginConnect and once for
  // the runner's first report, because a report is published even when it repeats the last status.
  // Paris and kT1 arrive only with the connected report.
  EXPECT_EQ(published, (std::vector{shows(S::preparing), shows(S::preparing), shows(S::starting),
                                    shows(S::connected, "Paris", kT1)}));
  // The session began with attempt 0, so kL2 can only have come from BeginConnect and must have
  // lasted through the swap and all three reports.
  EXPECT_EQ(attemptOf(s), kL2);
  EXPECT_EQ(runnerOf(s), r.fresh);
}

}  // namespace
}  // namespace qv
