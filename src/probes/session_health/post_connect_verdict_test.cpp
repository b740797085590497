/*
 * Runs recordPostConnectVerdict against hooks that write into a Recorded, and checks which of them
 * were reached and with what. The cases are a current verdict of each health, a late verdict, and
 * a hook that throws between others that must still run. A last test covers byteDelta and
 * tunnelBytes, the arithmetic on traffic counters that a session health verdict rests on.
 */
#include "probes/session_health/post_connect_verdict.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

struct Recorded {
  std::optional<EgressHealth> health;
  std::vector<LocationVerdict> verdicts;
  // The outer optional tells whether the hook was called, the inner one holds the fault it was
  // given; a call with no fault thus differs from no call.
  std::optional<std::optional<EgressDialFault>> fault;
  int unhealthyMarks = 0;
  std::vector<SessionHealthResult> deadHandled;
};

// The hooks keep a reference to r, so the Recorded has to outlive the context. Different probed
// and current numbers make the verdict a late one.
PostConnectVerdictContext contextFor(Recorded& r, std::uint64_t probed, std::uint64_t current, bool mounted = true) {
  PostConnectVerdictContext c;
  c.generation = probed;
  // One entry is enough for the dead-verdict hook below to check that the list is passed on.
  c.locations = {LocationEntry{}};
  c.controllerMounted = [mounted] { return mounted; };
  c.currentGeneration = [current] { return current; };
  c.currentLocationName = [] { return std::optional<std::string>("Frankfurt"); };
  c.currentDialFault = [] { return std::optional<EgressDialFault>(EgressDialFault::networkUnreachable); };
  c.setEgressHealth = [&r](EgressHealth h) { r.health = h; };
  c.publishLocationVerdict = [&r](LocationVerdict v) { r.verdicts.push_back(v); };
  c.setDialFault = [&r](std::optional<EgressDialFault> f) { r.fault = f; };
  c.markEgressUnhealthy = [&r] { ++r.unhealthyMarks; };
  c.handleDeadVerdict = [&r](SessionHealthResult result, std::uint64_t, std::vector<LocationEntry> locations) {
    EXPECT_EQ(locations.size(), 1u);
    r.deadHandled.push_back(result);
  };
  return c;
}

TEST(PostConnectVerdict, EachHealthReachesItsListenersAndOnlyTroubleMarksTheLimiter) {
  struct Case {
    SessionHealthResult result;
    int marks;
  };
  // Degraded and dead mark the limiter once; ok and unknown do not. The other hooks are expected
  // in all four cases.
  const std::vector<Case> cases = {
      {{false, EgressHealth::ok}, 0},
      {{false, EgressHealth::degraded}, 1},
      {{true, EgressHealth::dead}, 1},
      {{false, EgressHealth::unknown}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.result.health)));
    Recorded r;
    recordPostConnectVerdict(contextFor(r, 7, 7), c.result);
    EXPECT_EQ(r.health, c.result.health);
    ASSERT_EQ(r.verdicts.size(), 1u);
    EXPECT_EQ(r.verdicts[0], (LocationVerdict{c.result.blamesLocation, c.result.health, "Frankfurt"}));
    EXPECT_EQ(r.fault, std::optional<std::optional<EgressDialFault>>(EgressDialFault::networkUnreachable));
    EXPECT_EQ(r.unhealthyMarks, c.marks);
    ASSERT_EQ(r.deadHandled.size(), 1u);
    EXPECT_EQ(r.deadHandled[0], c.result);
  }
}

TEST(PostConnectVerdict, ALateVerdictIsDropped) {
  // Two separate reasons to drop a verdict: attempt 8 has replaced the probed 7, or the generation
  // still matches but the controller is gone.
  for (const auto& [current, mounted] : std::vector<std::pair<std::uint64_t, bool>>{{8, true}, {7, false}}) {
    Recorded r;
    recordPostConnectVerdict(contextFor(r, 7, current, mounted), {true, EgressHealth::dead});
    EXPECT_FALSE(r.health);
    EXPECT_TRUE(r.verdicts.empty());
    EXPECT_EQ(r.unhealthyMarks, 0);
    EXPECT_TRUE(r.deadHandled.empty());
  }
}

TEST(PostConnectVerdict, AFailingStepIsLoggedAndTheRestStillRuns) {
  resetAppLogForTests();
  Recorded r;
  auto c = contextFor(r, 3, 3);
  c.publishLocationVerdict = [](LocationVerdict) { throw std::runtime_error("listener gone"); };
  // With no name the throwing hook above is not reached in the first run, which shows that the
  // step is skipped and not merely survived.
  c.currentLocationName = [] { return std::optional<std::string>(); };
  recordPostConnectVerdict(c, {true, EgressHealth::dead});
  // Without a location name nothing is published, so nothing failed yet.
  EXPECT_EQ(test::appLogCount("post-connect egress verdict could not be recorded"), 0);
  c.currentLocationName = [] { return std::optional<std::string>("Oslo"); };
  recordPostConnectVerdict(c, {true, EgressHealth::dead});
  // Two runs, one log line: only the run with a name called the hook that throws.
  EXPECT_EQ(test::appLogCount("[vpn] post-connect egress verdict could not be recorded: "), 1);
  EXPECT_TRUE(test::appLogHas("listener gone"));
  // Both runs reached the steps after the location verdict, the second one in spite of the
  // exception.
  EXPECT_EQ(r.unhealthyMarks, 2);
  EXPECT_EQ(r.deadHandled.size(), 2u);
}

TEST(ByteDelta, MissingReadingsAndCountersThatWentBackCountZero) {
  SessionTraffic low;
  low.up = 200;
  SessionTraffic high;
  high.up = 500;
  EXPECT_EQ(byteDelta(std::nullopt, high, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(low, std::nullopt, allLegsBytes), 0);
  // Counters that went from 500 to 200 would give -300; the delta is held at 0. The other way
  // round gives 500 - 200 = 300.
  EXPECT_EQ(byteDelta(high, low, allLegsBytes), 0);
  EXPECT_EQ(byteDelta(low, high, allLegsBytes), 300);
  // Tunnel bytes fall back to all legs until both exit totals are known.
  SessionTraffic tunnel = high;
  tunnel.upExit = 40;
  // Only upExit is known so far, so the total of all legs, 500, is used.
  EXPECT_EQ(tunnelBytes(tunnel), 500);
  tunnel.downExit = 2;
  // With both exit totals known the sum is 40 + 2.
  EXPECT_EQ(tunnelBytes(tunnel), 42);
}

}  // namespace
}  // namespace qv
