// Locations a live session proved dead: the verdicts that put them in quarantine and lift it,
// and the one timer for the earliest end, on the virtual clock.
#include <gtest/gtest.h>

#include "connection/controller/connection_providers.h"
#include "probes/sweep/sweep_testing.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

// No location list is set here, so no sweep runs by itself: readings come from publishGood(),
// verdicts from verdict(), and the timers counted on the clock belong to the quarantine.
class LocationQuarantineTest : public testing_samples::SweepTest {
 protected:
  void SetUp() override {
    SweepTest::SetUp();
    start();
  }
  // Sets the verdict the way a session would and flushes the clock, so that the controller has
  // reacted before the next assertion. `blames` becomes fellBack, without which a dead verdict
  // leaves the location alone.
  void verdict(std::string location, EgressHealth health, bool blames) {
    container->read(categoryLocationVerdictProvider.notifier())
        ->setState(CategoryLocationVerdict{.fellBack = blames, .health = health, .location = std::move(location)});
    clock.flush();
  }
  void publishGood(const std::string& name, std::int64_t port, std::int64_t ms) {
    // Published maps are shared and const, so the change goes into a copy; the other locations
    // keep their readings.
    ReadingsMap next = *readings();
    next[name] = transportSuccess("127.0.0.1", port, ms, clock.now());
    sweep().publishReadings(std::make_shared<const ReadingsMap>(std::move(next)));
  }
  LocationReadingPtr reading(const std::string& name) {
    const auto r = readings();
    const auto found = r->find(name);
    // Null means that the map has no entry, which differs from an entry that is not measured.
    return found == r->end() ? nullptr : found->second;
  }
};

TEST_F(LocationQuarantineTest, ABlamingDeadVerdictShowsTunnelEvidenceAndAnOkVerdictLiftsIt) {
  publishGood("A", 443, 80);
  const LocationReadingPtr good = reading("A");
  // Gives the reading an age, which the log line below reports as 30s.
  clock.advance(30s);

  verdict("A", EgressHealth::dead, true);
  EXPECT_EQ(reading("A")->failureKind, PingFailureKind::tunnel);
  EXPECT_FALSE(reading("A")->available);
  EXPECT_EQ(test::appLogLinesWith("the session through it carried 0 bytes"),
            (std::vector<std::string>{"warning [ping] \"A\": the session through it carried 0 bytes — marking it "
                                      "unavailable for 10 min. It was transport-only at 80ms, measured 30s ago before "
                                      "this connect; a real session outranks that."}));

  // Two minutes in, egress is verified through it: back to the 80 ms reading with its old time.
  clock.advance(120s);
  verdict("A", EgressHealth::ok, false);
  // Compares the values, measuring time included: a restored reading must not look freshly
  // measured.
  EXPECT_EQ(*reading("A"), *good);
  EXPECT_TRUE(test::appLogHas("\"A\": egress verified through it — quarantine lifted"));
  // Lifting the quarantine at 120 s has to cancel its 600 s timer as well, or it would fire later
  // for a location that is already free.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // An ok verdict for a location out of quarantine says nothing.
  verdict("B", EgressHealth::ok, false);
  EXPECT_EQ(test::appLogCount("quarantine lifted"), 1);
}

TEST_F(LocationQuarantineTest, VerdictsThatDoNotBlameTheLocationStartNothing) {
  publishGood("A", 443, 80);
  const auto before = readings();
  struct Case {
    const char* what;
    EgressHealth health;
    bool blames;
  };
  for (const Case& c : {Case{"dead, physical link not up", EgressHealth::dead, false},
                        Case{"degraded", EgressHealth::degraded, true}, Case{"unknown", EgressHealth::unknown, true}}) {
    SCOPED_TRACE(c.what);
    verdict("A", c.health, c.blames);
    // Compares the map pointers, so even publishing an equal map again would fail here.
    EXPECT_EQ(readings(), before);
  }
  EXPECT_TRUE(test::appLogLines().empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(LocationQuarantineTest, TheReadingIsDescribedAsTheLogSaysIt) {
  const auto at = clock.now();
  // Half a second over 12 s, to show that the age is cut to whole seconds and not rounded up.
  clock.advance(12500ms);
  struct Case {
    const char* what;
    LocationReadingPtr reading;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"absent", nullptr, "never measured"},
      {"not measured", notMeasuredReading("h", 1), "never measured"},
      {"refused", transportFailure("h", 1, PingFailureKind::refused, "socket error 111", at), "already failing (refused)"},
      {"config-verified", configSuccess("h", 1, 95, at), "config-verified at 95ms, measured 12s ago"},
      {"transport-only", transportSuccess("h", 1, 40, at), "transport-only at 40ms, measured 12s ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(sweep().describeReadingForLog(c.reading), c.text) << c.what;
}

TEST_F(LocationQuarantineTest, OneTimerServesTheEarliestEndAndEachEndIsLogged) {
  publishGood("A", 443, 80);
  const LocationReadingPtr good = reading("A");
  verdict("A", EgressHealth::dead, true);  // t = 0
  clock.advance(120s);
  verdict("B", EgressHealth::dead, true);  // t = 120 s, no reading: still quarantined
  EXPECT_TRUE(test::appLogHas("\"B\": the session through it carried 0 bytes — marking it unavailable for 10 min. It "
                              "was never measured before this connect"));
  EXPECT_EQ(clock.pendingTimers(), 1u);
  // A ends at 600 s and B at 720 s. At 120 s the single timer is therefore set for A, 480 s away.
  EXPECT_EQ(clock.nextTimerIn(), std::optional<async::Duration>(480s));

  // Stops 1 ms before A's end to show that the quarantine does not run out early.
  clock.advance(480s - 1ms);
  EXPECT_FALSE(test::appLogHas("quarantine ran out"));
  clock.advance(1ms);  // t = 600 s
  EXPECT_EQ(test::appLogLinesWith("quarantine ran out"),
            (std::vector<std::string>{"info [ping] \"A\": quarantine ran out after 10 min — back to its last reading "
                                      "from before that session, shown as aged"}));
  EXPECT_EQ(*reading("A"), *good);
  EXPECT_EQ(clock.pendingTimers(), 1u);
  // The same timer mechanism is armed again for B: 720 s less the 600 s already passed.
  EXPECT_EQ(clock.nextTimerIn(), std::optional<async::Duration>(120s));

  // B shows up in a readings map meanwhile, failing: the overlay marks it until its own end,
  // when it has no good reading to go back to.
  ReadingsMap next = *readings();
  next["B"] = transportFailure("127.0.0.1", 444, PingFailureKind::refused, "socket error 111", clock.now());
  sweep().publishReadings(std::make_shared<const ReadingsMap>(std::move(next)));
  // The map was published with a refused reading for B; the quarantine overlay replaces it with
  // tunnel evidence.
  EXPECT_EQ(reading("B")->failureKind, PingFailureKind::tunnel);
  clock.advance(120s);  // t = 720 s
  EXPECT_TRUE(test::appLogHas("\"B\": quarantine ran out after 10 min"));
  // B had no success to restore, so it goes back to unmeasured instead of showing the refused
  // reading. The port still comes from the entry published meanwhile.
  EXPECT_FALSE(reading("B")->measured());
  EXPECT_EQ(reading("B")->port, 444);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(LocationQuarantineTest, ASecondDeadVerdictRestartsTheTenMinutesAndKeepsTheEarlierGoodReading) {
  publishGood("A", 443, 80);
  const LocationReadingPtr good = reading("A");
  verdict("A", EgressHealth::dead, true);
  clock.advance(300s);
  // The verdict provider only tells changes: a degraded verdict comes between the two.
  verdict("A", EgressHealth::degraded, true);
  // At this point A's visible reading is the tunnel failure from the first verdict. It must not
  // take the place of the saved 80 ms reading, which the last line expects back.
  verdict("A", EgressHealth::dead, true);
  EXPECT_TRUE(test::appLogHas("It was already failing (tunnel) before this connect"));
  // A full 600 s from now, not the 300 s left of the first quarantine.
  EXPECT_EQ(clock.nextTimerIn(), std::optional<async::Duration>(600s));
  clock.advance(600s);
  EXPECT_EQ(*reading("A"), *good);
}

TEST_F(LocationQuarantineTest, DisposingTheControllerCancelsThePendingTimer) {
  verdict("A", EgressHealth::dead, true);
  EXPECT_EQ(clock.pendingTimers(), 1u);
  // The listener is cancelled before its container goes. TearDown then finds no container and
  // skips driving the sweep.
  published.cancel();
  container.reset();
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace qv
