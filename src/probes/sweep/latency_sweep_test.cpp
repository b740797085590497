// The sweep over real loopback sockets (answering, refused, silent) on the virtual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "probes/readings/location_signatures.h"
#include "probes/sweep/sweep_testing.h"
#include "support/loopback_server.h"
#include "support/v2ray_stats_peer.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using testing_samples::loopbackLocation;

// A socket listening on 127.0.0.1 that the kernel completes connects for.
class Answering {
 public:
  // The port is left at 0 for bind, so the kernel picks a free one and tests running side by side
  // can't collide. No accept is called anywhere: a finished handshake is all that a TCP probe
  // needs to count the location as answering.
  Answering() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // Connections stay in the backlog because nobody takes them out, so it has to be long enough
    // for all the connects of a test. A failure throws here, before a test could mistake a dead
    // socket for a refused location.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 512) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // After bind the structure still holds port 0; getsockname fills in the chosen port, in
    // network byte order.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Answering() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Two answering ports, one with no listener and one that stays silent give the three transport
// outcomes: available, refused and timeout. The sockets are fixture members, so they are still
// open while TearDown drives the last probes to their end.
class LatencySweepTest : public testing_samples::SweepTest {
 protected:
  std::vector<LocationEntry> fourLocations() {
    return {loopbackLocation("Amsterdam", amsterdam.port()), loopbackLocation("Berlin", berlin.port()),
            loopbackLocation("Chicago", refusedPort), loopbackLocation("Dublin", silent.port())};
  }
  // Looks through the whole log, so a test that runs a second sweep has to reset the log first or
  // the end of the earlier one satisfies it.
  bool sweepEnded() { return test::appLogHas("sweep completed") || test::appLogHas("sweep aborted"); }

  Answering amsterdam;
  Answering berlin;
  std::uint16_t refusedPort = test::freeLoopbackPort();
  test::UnansweredListener silent;
};

TEST_F(LatencySweepTest, ASweepPublishesInBatchesAndEndsWithItsSummary) {
  start();
  const auto list = fourLocations();
  setList(list);  // the first priming asks for the launch sweep
  ASSERT_TRUE(drive([&] { return sweepEnded(); }));

  EXPECT_TRUE(test::appLogHas("probing 4 servers (trigger=launch)"));
  const auto r = readings();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_TRUE(r->at("Amsterdam")->available);
  EXPECT_TRUE(r->at("Berlin")->available);
  EXPECT_EQ(r->at("Chicago")->failureKind, PingFailureKind::refused);
  EXPECT_EQ(r->at("Dublin")->failureKind, PingFailureKind::timeout);
  EXPECT_TRUE(measuring().empty());

  // The first map, then at most one per 300 ms, then the last one.
  ASSERT_GE(publications.size(), 3u);
  // The last publication is left out because the end of a sweep may publish without waiting for
  // the interval. With three publications just the gap between the first two is checked.
  for (std::size_t i = 1; i + 1 < publications.size(); ++i) {
    EXPECT_GE(publications[i].at - publications[i - 1].at, kSweepPublishInterval) << "publication " << i;
  }
  // The opening map already has an entry for the location, still unmeasured; at() would throw if
  // the sweep published before adding it.
  EXPECT_FALSE(publications.front().map->at("Amsterdam")->measured());

  const auto warnings = test::appLogMessagesAt("warning");
  // The summary is looked for among the warnings because two unreachable locations raise its
  // level.
  const auto summary = std::find_if(warnings.begin(), warnings.end(),
                                    [](const std::string& w) { return w.starts_with("[ping] sweep completed after "); });
  ASSERT_NE(summary, warnings.end());
  // Matched as a fragment since the elapsed milliseconds before it vary. The refused and the
  // silent location count as measured too, hence 4/4 with 2 ok.
  EXPECT_NE(summary->find(" — measured 4/4 this pass; map now: 2 ok but NONE config-verified — transport reachability "
                          "only, which does not prove a tunnel comes up through any of them, 2 unreachable → Chicago: "
                          "refused (socket error 111); Dublin: timeout (timeout)"),
            std::string::npos)
      << *summary;

  // A completed sweep leaves its successes for the next launch.
  const auto stored = async::runUntil(testing_samples::pingCacheOver(prefs, testing_samples::keyOf(3))
                                          ->loadPingCache(locationSetSignatureText(list), list));
  // Amsterdam and Berlin; the two failures are not stored.
  EXPECT_EQ(stored.size(), 2u);
}

TEST_F(LatencySweepTest, ASecondRequestQueuedBehindTheFirstIsDropped) {
  start();
  setList({loopbackLocation("Amsterdam", amsterdam.port())});
  ASSERT_TRUE(drive([&] { return sweepEnded(); }));
  // Drops the launch sweep's lines, so that sweepEnded() and the counts below see the manual
  // requests alone.
  resetAppLogForTests();
  const std::vector<LocationEntry> list{loopbackLocation("Amsterdam", amsterdam.port())};
  auto first = sweep().startSweep(list, PingTrigger::manual);
  // Asked for before the clock or the sockets get a turn, so both requests are pending when the
  // first one starts its sweep.
  auto second = sweep().startSweep(list, PingTrigger::manual);
  ASSERT_TRUE(drive([&] { return second.isReady() && sweepEnded(); }));
  EXPECT_EQ(test::appLogCount("probing 1 servers (trigger=manual)"), 1);
  EXPECT_EQ(test::appLogCount("probe request dropped — a sweep started while it was queued"), 1);
}

TEST_F(LatencySweepTest, RequestsWithoutDialableLocationsDoNothing) {
  start();
  // An entry whose name is a notice from the provider rather than a server; the sweep filters it
  // out, which leaves an empty list.
  LocationEntry notice = loopbackLocation("Renew your plan", 1);
  auto onlyPlaceholders = sweep().startSweep({notice}, PingTrigger::manual);
  auto noneOfTheOnlySet =
      sweep().startSweep({loopbackLocation("Amsterdam", amsterdam.port())}, PingTrigger::manual, std::set<std::string>{"X"});
  ASSERT_TRUE(drive([&] { return onlyPlaceholders.isReady() && noneOfTheOnlySet.isReady(); }));
  // The generation still at 0 shows that no sweep began. No list is set in this test, so no launch
  // sweep can move it either.
  EXPECT_EQ(sweep().generation(), 0u);
  EXPECT_TRUE(test::appLogLines().empty());
}

TEST_F(LatencySweepTest, TheTunnelComingUpEndsTheSweepAndItRunsDeferredOnceTheTunnelIsDown) {
  start();
  setList(fourLocations());
  // Both conditions matter: one reading must be published already, to show that an abort keeps it,
  // while the sweep is still under way.
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning() && readings()->at("Amsterdam")->measured(); }));
  setPhase(ConnectionStatus::connected);  // the silent location keeps the sweep running until here
  ASSERT_TRUE(drive([&] { return sweepEnded(); }));
  EXPECT_TRUE(test::appLogHas("sweep aborted mid-flight (tunnel came up) after "));
  EXPECT_EQ(sweep().owedTrigger(), PingTrigger::launch);
  EXPECT_TRUE(readings()->at("Amsterdam")->available);  // what was published stays
  EXPECT_TRUE(measuring().empty());

  // The first sweep also logged a line about 4 servers; without the reset old lines could be taken
  // for the deferred run.
  resetAppLogForTests();
  setPhase(ConnectionStatus::disconnected);
  ASSERT_TRUE(driveUntilLogged("tunnel down → running the launch sweep it could not run"));
  EXPECT_TRUE(driveUntilLogged("probing 4 servers (trigger=deferred)"));
  EXPECT_FALSE(sweep().owedTrigger().has_value());
}

TEST_F(LatencySweepTest, WithTheTunnelUpAndNothingToPinToTheSweepIsSkippedAndOwed) {
  start();
  auto failures = std::make_shared<ReadingsMap>();
  // One reading of each kind that a manual request treats differently: a plain failure, evidence
  // from a real session and a success.
  const auto now = clock.now();
  (*failures)["Amsterdam"] = transportFailure("127.0.0.1", 11, PingFailureKind::refused, "socket error 111", now);
  (*failures)["Berlin"] = tunnelEvidenceReading("127.0.0.1", 12, now);
  (*failures)["Chicago"] = transportSuccess("127.0.0.1", 13, 40, now);
  sweep().publishReadings(failures, /*overlay=*/false);
  // The fixture's egress memo reports no default route, so with the tunnel up there is no adapter
  // to bind the dials to.
  setPhase(ConnectionStatus::connected);
  const std::vector<LocationEntry> list{loopbackLocation("Amsterdam", 11), loopbackLocation("Berlin", 12),
                                        loopbackLocation("Chicago", 13)};

  auto launch = sweep().startSweep(list, PingTrigger::launch);
  ASSERT_TRUE(drive([&] { return launch.isReady(); }));
  EXPECT_EQ(test::appLogCount("tunnel up and nothing to pin to → sweep skipped; 3/3 slot(s) have a reading and stay "
                              "frozen until it goes down"),
            1);
  EXPECT_EQ(sweep().owedTrigger(), PingTrigger::launch);
  EXPECT_TRUE(readings()->at("Amsterdam")->measured());  // only manual clears

  auto manual = sweep().startSweep(list, PingTrigger::manual);
  ASSERT_TRUE(drive([&] { return manual.isReady(); }));
  EXPECT_EQ(test::appLogCount("sweep skipped"), 1);  // written once until a sweep starts
  // The manual request is skipped as well, yet the launch trigger owed first is kept.
  EXPECT_EQ(sweep().owedTrigger(), PingTrigger::launch);
  // Of the three readings just the refused one is cleared, which gives the count of 1 in the log:
  // the tunnel evidence and the success stay.
  EXPECT_FALSE(readings()->at("Amsterdam")->measured());
  EXPECT_EQ(readings()->at("Berlin")->failureKind, PingFailureKind::tunnel);
  EXPECT_TRUE(readings()->at("Chicago")->available);
  EXPECT_TRUE(test::appLogHas("tunnel up → cleared 1 unverifiable failure(s)"));

  // A connect waiting for the first readings is let go by the skipped sweep, without the warning.
  sweep().publishReadings(emptyReadings(), /*overlay=*/false);
  setList(list);
  auto waiting = sweep().waitForFirstSweep();
  // The limit of 1 s lies below the 1500 ms budget of the wait, so becoming ready here can't come
  // from the budget running out.
  ASSERT_TRUE(drive([&] { return waiting.isReady(); }, 1s));
  EXPECT_FALSE(test::appLogHas("connect did not wait out the first sweep"));
}

TEST_F(LatencySweepTest, TheFirstSweepWaitIsBoundedAndNeedlessWithoutLocations) {
  start();
  auto noList = sweep().waitForFirstSweep();
  // Checked without driving the clock: with nothing to measure the future is ready on return.
  EXPECT_TRUE(noList.isReady());
  setList({loopbackLocation("Renew your plan", 1)});
  auto placeholders = sweep().waitForFirstSweep();
  EXPECT_TRUE(placeholders.isReady());

  // A silent location keeps the sweep going past the budget, so the budget is what ends the wait.
  setList({loopbackLocation("Dublin", silent.port())});
  ASSERT_TRUE(drive([&] { return sweep().sweepRunning(); }));
  auto waiting = sweep().waitForFirstSweep();
  // One millisecond short of the 1500 ms budget; the next step lands exactly on it.
  clock.advance(1499ms);
  EXPECT_FALSE(waiting.isReady());
  clock.advance(1ms);
  // With a limit of 0 ms drive() first gives the loop 20 ms of real time to deliver the result,
  // before it moves the virtual clock again.
  ASSERT_TRUE(drive([&] { return waiting.isReady(); }, 0ms));
  EXPECT_TRUE(test::appLogHas("connect did not wait out the first sweep (1500ms budget spent) — locations stay blank "
                              "until the tunnel goes down"));
}

}  // namespace
}  // namespace qv
