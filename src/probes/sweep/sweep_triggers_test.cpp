// What asks for a sweep and over which locations: the priming at launch after the cache
// restore, changed and switched lists, the refresh, the return to the screen, the tunnel
// going down, and the line written when it comes up; real loopback sockets stand for the
// locations.
#include <gtest/gtest.h>

#include "features/routing/profile/routing_profile_notifier.h"
#include "probes/readings/location_signatures.h"
#include "probes/sweep/sweep_testing.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/v2ray_stats_peer.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using testing_samples::loopbackLocation;

// A routing profile whose selected location the test names, without a settings store.
class SelectedLocationProfile final : public RoutingProfileNotifier {
 public:
  // The list under test decides nothing here: build() fills in only selectedServer and leaves the
  // rest of the profile at its defaults.
  explicit SelectedLocationProfile(std::optional<std::string> selected) : selected_(std::move(selected)) {}
  RoutingProfile build() override {
    RoutingProfile profile;
    profile.selectedServer = selected_;
    return profile;
  }

 private:
  std::optional<std::string> selected_;
};

// The locations in these tests lead to one of two kinds of socket. A port from answering()
// accepts, so a sweep over it can end, while the silent port holds its probe open and keeps a
// sweep running for as long as a test needs to act in the middle of it.
class SweepTriggersTest : public testing_samples::SweepTest {
 protected:
  // Either line counts as the end, and the whole log is searched. An end line left by an earlier
  // sweep would satisfy the next wait at once, which is why tests empty the log before they start
  // another sweep.
  bool sweepEnded() { return test::appLogHas("sweep completed") || test::appLogHas("sweep aborted"); }
  void waitForSweepEnd() {
    ASSERT_TRUE(drive([&] { return sweepEnded(); }));
  }
  // The locations are named L1 to Ln, each on a port of its own picked by the system. The names
  // start again at L1 on every call, so a test that needs distinct names calls this once.
  std::vector<LocationEntry> answering(std::size_t n) {
    std::vector<LocationEntry> list;
    for (std::size_t i = 0; i < n; ++i) {
      listeners.push_back(std::make_unique<test::TcpListener>("127.0.0.1", 0));
      list.push_back(loopbackLocation("L" + std::to_string(i + 1), listeners.back()->port()));
    }
    return list;
  }

  // Kept in the fixture so that the ports stay open after answering() returns; a listener dropped
  // earlier would turn its location into a refused one.
  std::vector<std::unique_ptr<test::TcpListener>> listeners;
  test::UnansweredListener silent;
};

TEST_F(SweepTriggersTest, TheLaunchSweepStartsFromTheRestoredCacheAndReleasesTheWaitersAtOnce) {
  // One location answers and the other does not, so the sweep cannot be over when the waiter is
  // checked below.
  const std::vector<LocationEntry> list{answering(1).front(), loopbackLocation("Dublin", silent.port())};
  {
    // What the last session left: both locations answered 20 minutes ago.
    auto readings = std::make_shared<ReadingsMap>();
    // Stamped before the clock moves, so the 20 minutes added below become the age of both
    // readings.
    for (const auto& e : list) (*readings)[e.name] = transportSuccess(e.host, e.port, 30, clock.now());
    auto store = testing_samples::pingCacheOver(prefs, testing_samples::keyOf(3));
    // The readings are filed under the signature of this same list, the one set after start(), and
    // the save has finished before the store goes out of scope.
    async::runUntil(store->savePingCache(locationSetSignatureText(list), readings, list));
  }
  clock.advance(20min);
  start();
  setList(list);
  auto waiting = sweep().waitForFirstSweep();
  // The waiter must be released while the probe of Dublin is still open; the restored readings are
  // what it can go by.
  ASSERT_TRUE(drive([&] { return waiting.isReady(); }, 100ms));
  EXPECT_TRUE(sweep().sweepRunning());  // the silent location is still being measured
  EXPECT_FALSE(test::appLogHas("connect did not wait out the first sweep"));
  EXPECT_EQ(test::appLogCount("restored 2 measurement(s) from the last session"), 1);
  EXPECT_EQ(test::appLogCount("probing 2 servers (trigger=launch)"), 1);
  const auto lines = test::appLogLines();
  // Iterators into the same log are compared, so the smaller one was written first. A missing
  // "probing" line would give end() and pass the comparison; the two counts above rule that out.
  const auto restored = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("restored 2") != l.npos; });
  const auto probing = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("probing 2") != l.npos; });
  EXPECT_LT(restored, probing);
  // The sweep's first map carries the restored readings.
  ASSERT_FALSE(publications.empty());
  // Dublin's socket does not answer, so a measured reading for it can only be the one saved before
  // the launch.
  EXPECT_TRUE(publications.back().map->at("Dublin")->measured());
}

TEST_F(SweepTriggersTest, ChangedLocationsAreReMeasuredAloneAndAnotherSubscriptionSweepsTheWholeList) {
  start();
  std::vector<LocationEntry> list = answering(3);
  setList(list);
  waitForSweepEnd();
  EXPECT_TRUE(test::appLogHas("probing 3 servers (trigger=launch)"));
  // Holds the first sweep's map so that reading pointers can be compared with later ones. The
  // check on L2 needs the next sweep to publish another map instead of writing into this one.
  const auto before = readings();

  resetAppLogForTests();
  // Host and port stay as they were: the sni alone makes L2 a changed location, and its listener
  // still answers the new measurement.
  list[1].sni = "cdn.example.org";
  setList(list);
  waitForSweepEnd();
  EXPECT_TRUE(test::appLogHas("1 location(s) changed in the panel since the last list (\"L2\") — re-measuring only "
                              "them; 1 stale verdict(s) cleared"));
  EXPECT_TRUE(test::appLogHas("probing 1 servers (trigger=configChange)"));
  EXPECT_EQ(readings()->at("L1"), before->at("L1"));  // the same reading object: not measured again
  EXPECT_EQ(readings()->at("L3"), before->at("L3"));
  EXPECT_NE(readings()->at("L2"), before->at("L2"));
  EXPECT_TRUE(readings()->at("L2")->available);

  // Removing a location starts nothing.
  resetAppLogForTests();
  // L3 is gone while L1 and L2 are as last seen, so there is nothing new to measure.
  setList({list[0], list[1]});
  clock.flush();
  EXPECT_FALSE(test::appLogHas("probing"));

  // Another subscription: the whole list.
  container->read(testing_samples::testSubscriptionIdProvider.notifier())->setState(std::optional<std::int64_t>(8));
  // With the same subscription, going back from two locations to three would concern L3 alone. The
  // new id makes the sweep cover all three and gives it another trigger name.
  setList(list);
  waitForSweepEnd();
  EXPECT_TRUE(test::appLogHas("probing 3 servers (trigger=subscriptionSwitch)"));
}

TEST_F(SweepTriggersTest, SevenChangedLocationsAreNamedFiveAtMost) {
  start();
  std::vector<LocationEntry> list;
  // The test opens no listener on these ports: it needs the sweeps to end, not the locations to
  // answer.
  for (int i = 1; i <= 7; ++i) list.push_back(loopbackLocation("R" + std::to_string(i), test::freeLoopbackPort()));
  setList(list);
  waitForSweepEnd();
  resetAppLogForTests();
  // All seven change together. The line names R1 to R5 and then puts "…", while both of its counts
  // still say 7.
  for (auto& e : list) e.sni = "moved.example.org";
  setList(list);
  waitForSweepEnd();
  EXPECT_TRUE(test::appLogHas("7 location(s) changed in the panel since the last list (\"R1\", \"R2\", \"R3\", \"R4\", "
                              "\"R5\", …) — re-measuring only them; 7 stale verdict(s) cleared"));
}

TEST_F(SweepTriggersTest, AChangedListDuringASweepIsMeasuredWholeInstead) {
  start();
  std::vector<LocationEntry> list = answering(1);
  // The silent location keeps the launch sweep open, so the second setList lands in the middle of
  // it.
  list.push_back(loopbackLocation("Dublin", silent.port()));
  setList(list);
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning(); }));
  // One location of two changes, yet two are probed: the sweep that is cut short has not finished
  // with Dublin, so measuring L1 alone would leave Dublin without a verdict.
  list[0].sni = "cdn.example.org";
  setList(list);
  ASSERT_TRUE(driveUntilLogged("probing 2 servers (trigger=configChange)"));
  EXPECT_TRUE(test::appLogHas("1 location(s) changed in the panel while a sweep was measuring the previous list — "
                              "measuring the new one instead"));
  // Matched only up to "after ", because the elapsed time follows.
  EXPECT_TRUE(test::appLogHas("sweep superseded by a new sweep after "));
}

TEST_F(SweepTriggersTest, ARefreshWithTheSameLocationsKeepsTheRunningSweepAndOtherwiseSweepsManually) {
  start();
  std::vector<LocationEntry> list = answering(1);
  list.push_back(loopbackLocation("Dublin", silent.port()));
  setList(list);
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning(); }));
  // This is the time the expected line reports as "200ms in".
  clock.advance(200ms);
  auto refreshed = sweep().onLocationsRefreshed();
  // The refresh starts no sweep of its own, so its future is complete on return.
  EXPECT_TRUE(refreshed.isReady());
  EXPECT_EQ(test::appLogLinesWith("subscription refreshed mid-sweep"),
            (std::vector<std::string>{"info [ping] subscription refreshed mid-sweep with the same locations — the running "
                                      "sweep carries on (200ms in)"}));
  waitForSweepEnd();

  resetAppLogForTests();
  // The same call with no sweep under way: the locations are unchanged here too, but now both are
  // measured under the manual trigger.
  auto again = sweep().onLocationsRefreshed();
  ASSERT_TRUE(drive([&] { return again.isReady(); }));
  EXPECT_TRUE(test::appLogHas("probing 2 servers (trigger=manual)"));
  waitForSweepEnd();

  // "Measure ping" sweeps the whole active list too.
  resetAppLogForTests();
  sweep().startManualSweep();
  EXPECT_TRUE(driveUntilLogged("probing 2 servers (trigger=manual)"));
}

TEST_F(SweepTriggersTest, LeavingTheScreenMidSweepCallsItOffAndTheReturnRunsItDeferred) {
  start();
  std::vector<LocationEntry> list = answering(1);
  setList(list);
  waitForSweepEnd();

  // Leaving with no sweep running changes nothing.
  resetAppLogForTests();
  appVisibility().onLifecycle(LifecycleState::paused);
  appVisibility().onLifecycle(LifecycleState::resumed);
  clock.flush();
  // The log has to be entirely empty, so a message about leaving or returning would fail this as
  // well.
  EXPECT_TRUE(test::appLogLines().empty());

  // A new location that does not answer keeps the sweep over it running.
  list.push_back(loopbackLocation("Dublin", silent.port()));
  setList(list);
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning(); }));
  // L1 keeps the reading of the first sweep; only the added Dublin is measured, and that is the
  // sweep called off next.
  EXPECT_TRUE(test::appLogHas("probing 1 servers (trigger=configChange)"));
  appVisibility().onLifecycle(LifecycleState::paused);
  ASSERT_TRUE(drive([&] { return sweepEnded(); }));
  EXPECT_TRUE(test::appLogHas("sweep aborted mid-flight (the app left the screen) after "));

  resetAppLogForTests();
  appVisibility().onLifecycle(LifecycleState::resumed);
  // The sweep called off covered one location, but the deferred one covers the whole list of two.
  EXPECT_TRUE(driveUntilLogged("probing 2 servers (trigger=deferred)"));
  EXPECT_TRUE(test::appLogHas("back on screen → running the sweep that was called off when the app left it"));
}

TEST_F(SweepTriggersTest, TheTunnelGoingDownRunsOnlyWhatIsOwedAndGivesUpAfterFourLooks) {
  start();
  setList(answering(1));
  waitForSweepEnd();
  // A sweep that ran to its end leaves no debt behind.
  EXPECT_FALSE(sweep().owedTrigger());

  // Nothing owed: no wait starts.
  resetAppLogForTests();
  setPhase(ConnectionStatus::connected);
  setPhase(ConnectionStatus::disconnected);
  clock.advance(6s);
  EXPECT_FALSE(test::appLogHas("tunnel"));

  // Owed, but the tunnel is up again before the first look: four looks, then the warning.
  setPhase(ConnectionStatus::connected);
  // With the tunnel up the request is not carried out but remembered, and owedTrigger() keeps the
  // trigger it came with.
  sweep().startManualSweep();
  ASSERT_TRUE(driveUntilLogged("sweep skipped"));
  EXPECT_EQ(sweep().owedTrigger(), PingTrigger::manual);
  setPhase(ConnectionStatus::disconnected);
  // The preparing phase already counts as up, so the looks that began with the disconnect find the
  // tunnel up.
  setPhase(ConnectionStatus::preparing);
  // One millisecond before the fourth look there is no warning, and the next millisecond brings
  // it. This pins both the number of looks and their spacing.
  clock.advance(4 * kOwedSweepLookInterval - 1ms);
  EXPECT_FALSE(test::appLogHas("tunnel still reads up"));
  clock.advance(1ms);
  EXPECT_EQ(test::appLogLinesWith("tunnel still reads up"),
            (std::vector<std::string>{"warning [ping] tunnel still reads up after teardown — re-probe deferred"}));
  // Giving up ends the waiting, not the debt, which the next disconnect below settles.
  EXPECT_EQ(sweep().owedTrigger(), PingTrigger::manual);

  // The next time it goes down, the owed sweep runs.
  setPhase(ConnectionStatus::disconnected);
  // The announcement names the owed trigger, manual, while the sweep it starts runs as deferred.
  EXPECT_TRUE(driveUntilLogged("tunnel down → running the manual sweep it could not run"));
  EXPECT_TRUE(driveUntilLogged("probing 1 servers (trigger=deferred)"));
}

TEST_F(SweepTriggersTest, ATunnelComingUpTellsWhatTheMapSaysAboutTheSelectedLocation) {
  struct Case {
    const char* what;
    std::optional<std::string> selected;
    std::string line;  // empty: nothing written
  };
  const std::vector<Case> cases = {
      {"no selected location", std::nullopt, ""},
      {"never measured", "Nowhere", "the map says about \"Nowhere\": never measured this launch"},
      {"failed", "Chicago", "the map says about \"Chicago\": last measurement FAILED (refused: socket error 111)"},
      {"transport", "Amsterdam", "the map says about \"Amsterdam\": 42ms, transport-only, measured 7s ago"},
      {"config-verified", "Berlin", "the map says about \"Berlin\": 95ms, config-verified, measured 7s ago"},
  };
  // Each case starts a container of its own, because the selected location comes in through a
  // provider override given to start().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetAppLogForTests();
    start({routingProfileProvider.overrideWith(
        [selected = c.selected] { return std::make_shared<SelectedLocationProfile>(selected); })});
    auto readings = std::make_shared<ReadingsMap>();
    const auto at = clock.now();
    (*readings)["Amsterdam"] = transportSuccess("127.0.0.1", 1001, 42, at);
    (*readings)["Berlin"] = configSuccess("127.0.0.1", 1002, 95, at);
    (*readings)["Chicago"] = transportFailure("127.0.0.1", 1003, PingFailureKind::refused, "socket error 111", at);
    // The map is published directly, without a sweep, so the latencies and measuring times in the
    // expected lines are exactly those set above.
    sweep().publishReadings(readings);
    // 7900ms reads as "7s" in the expected lines: the age is cut down to whole seconds, not
    // rounded to 8.
    clock.advance(7900ms);
    setPhase(ConnectionStatus::preparing);
    setPhase(ConnectionStatus::connected);  // up to up: nothing more
    clock.flush();
    // The info messages are compared as a whole, so a second line, such as one for the step from
    // preparing to connected, would fail the case.
    const auto lines = test::appLogMessagesAt("info");
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"[ping] " + c.line});
    }
    // The subscription belongs to this case's container, so it is ended before the container goes
    // and the next case starts another.
    published.cancel();
    container.reset();
  }
}

}  // namespace
}  // namespace qv
