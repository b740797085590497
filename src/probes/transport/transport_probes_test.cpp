// The transport pass's rules over scripted probes and scripted pinned dials, on virtual time.
#include <gtest/gtest.h>

#include <map>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "probes/tally/probe_error_tally.h"
#include "probes/transport/transport_probes.h"
#include "support/app_log_lines.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

LocationEntry entryAt(std::string name, std::string host, std::string protocol = "vless") {
  LocationEntry e;
  e.name = std::move(name);
  e.host = std::move(host);
  e.port = 443;
  e.protocol = std::move(protocol);
  return e;
}

// Host, port and time are fillers here; the tests that use these readings look at availability,
// latency and identity.
LocationReadingPtr ok(std::int64_t ms) { return transportSuccess("h", 443, ms, async::TestClock::defaultStart()); }
LocationReadingPtr fail(PingFailureKind kind) {
  return transportFailure("h", 443, kind, "x", async::TestClock::defaultStart());
}

class TransportRulesTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetProbeErrorTallyForTests();
  }
  // Drives virtual time in 50 ms steps, up to 10 virtual seconds, until the future is ready. A
  // pass or series that failed throws its error from value(), so tests expecting a failure must
  // drive the clock themselves.
  template <class T>
  T settle(const async::Future<T>& f) {
    for (int i = 0; i < 200 && !f.isReady(); ++i) clock.advance(50ms);
    EXPECT_TRUE(f.isReady());
    return f.value();
  }
  async::TestClock clock;
};

TEST_F(TransportRulesTest, AttemptsOnOneAddressFollowTheirSeries) {
  struct Case {
    std::string what;
    std::vector<LocationReadingPtr> script;
    int forgiven;
    std::optional<std::int64_t> latency;  // none: a failure
    // How many probes the series must make, which also shows that it stops early where it should.
    int probes;
    std::int64_t virtualMs;  // pauses between attempts
  };
  // In the third row the refusal is forgiven, a pause of 200 ms follows, and the answers 12 and 15
  // give 12 after three probes. With nothing forgiven, as in the fourth row, the same kind of
  // first failure ends the series after one probe.
  const std::vector<Case> cases = {
      {"three answers keep the lowest", {ok(40), ok(35), ok(38)}, 0, 35, 3, 0},
      {"an answer then a failure keeps the answer", {ok(40), fail(PingFailureKind::timeout)}, 0, 40, 2, 0},
      {"the only address gets a second chance", {fail(PingFailureKind::refused), ok(12), ok(15)}, 1, 12, 3, 200},
      {"a pool member fails at its first failure", {fail(PingFailureKind::timeout), ok(5)}, 0, std::nullopt, 1, 0},
      {"two failures of the only address end it",
       {fail(PingFailureKind::timeout), fail(PingFailureKind::refused), ok(1)}, 1, std::nullopt, 2, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t next = 0;
    const auto started = clock.monotonicNow();
    // Each call hands out the next scripted reading. Asking for more than the script holds makes
    // at() throw, so the second row also fails if a third probe follows its time-out. The lambda
    // refers to locals, which stay alive until the series has settled.
    auto series = probeAddressWithRetries(
        [&] { return async::makeReady(LocationReadingPtr(c.script.at(next++))); }, c.forgiven);
    const LocationReadingPtr r = settle(series);
    EXPECT_EQ(static_cast<int>(next), c.probes);
    if (c.latency) {
      ASSERT_TRUE(r->available);
      EXPECT_EQ(r->latencyMs, c.latency);
    } else {
      EXPECT_FALSE(r->available);
      // Compares pointers: the result must be the very reading of the last probe made. In the last
      // row that is the refusal, not the forgiven time-out before it.
      EXPECT_EQ(r, c.script.at(next - 1));
    }
    // Only a lower bound, because settle moves the clock in 50 ms steps and may overshoot the
    // pause.
    EXPECT_GE(clock.monotonicNow() - started, std::chrono::milliseconds(c.virtualMs));
  }
}

// A pinned dial scripted per address: each call takes the next result of its address.
struct ScriptedDial {
  // Every address that gets dialled needs a list with at least one result: at() throws for an
  // unknown address, and an empty list would make size() - 1 wrap around.
  std::map<std::string, std::vector<PinnedDialResult>> script;
  std::map<std::string, std::size_t> calls;
  std::vector<PinnedDialArgs> seen;
  PinnedDialOperation operation() {
    // The returned operation points back at this object, so the object must outlive every probe
    // that uses it.
    return [this](PinnedDialArgs args) {
      seen.push_back(args);
      auto& list = script.at(args.host);
      // Once a list is used up its last result repeats. With a single dialOk(30), calls 0, 1 and 2
      // all take index 0, so one entry is enough for a whole series of three probes.
      const std::size_t i = std::min(calls[args.host]++, list.size() - 1);
      return async::makeReady(PinnedDialResult(list[i]));
    };
  }
};

PinnedDialResult dialOk(std::int64_t ms) { return {.ms = ms, .outcome = PinnedDialOutcome::ok, .code = 0}; }
// 111 and 110 are ECONNREFUSED and ETIMEDOUT on Linux; the first shows up in the reading as
// "socket error 111", the second as "timeout".
PinnedDialResult dialRefused() { return {.outcome = PinnedDialOutcome::refused, .code = 111}; }
PinnedDialResult dialTimedOut() { return {.outcome = PinnedDialOutcome::timedOut, .code = 110}; }

const EgressPin kAdapter{7, "eth0"};

TEST_F(TransportRulesTest, AddressesOfOneLocationCombineByTheirRule) {
  struct Case {
    std::string what;
    std::map<std::string, std::vector<PinnedDialResult>> script;
    std::vector<std::string> addresses;
    bool available;
    std::optional<std::int64_t> latency;
    std::string error;
    std::string warning;  // empty: no mixed-pool line
  };
  // In the first row the best of 30 and 20 is 20, and one silent member of three gives "~1 in 3".
  // The scripted dials finish without moving the virtual clock, hence "0ms". Where text that is no
  // address is dropped, a single address remains, so no pool line is due. In the last row the code
  // is 0x10000 + 101, and the reading shows just 101 together with "answered by the network".
  const std::vector<Case> cases = {
      {"three addresses, one refusing",
       {{"10.0.0.1", {dialOk(30)}}, {"10.0.0.2", {dialRefused()}}, {"10.0.0.3", {dialOk(20)}}},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
       true,
       20,
       "",
       "\"Pool\": only 2 of 3 entry addresses answered (pool dialled in 0ms). The entry domain is a mixed pool; "
       "connect commits to ONE address and cannot walk the list, so ~1 in 3 connects will dial a member that is not "
       "serving this protocol."},
      {"equal times keep the earlier address",
       {{"10.0.0.1", {dialOk(20)}}, {"10.0.0.2", {dialOk(20)}}},
       {"10.0.0.1", "10.0.0.2"},
       true,
       20,
       "",
       ""},
      {"a refusal is kept over a later time-out",
       {{"10.0.0.1", {dialRefused()}}, {"10.0.0.2", {dialTimedOut()}}},
       {"10.0.0.1", "10.0.0.2"},
       false,
       std::nullopt,
       "socket error 111",
       "only 0 of 2 entry addresses answered"},
      {"two time-outs give the last one",
       {{"10.0.0.1", {dialTimedOut()}}, {"10.0.0.2", {dialTimedOut()}}},
       {"10.0.0.1", "10.0.0.2"},
       false,
       std::nullopt,
       "timeout",
       "only 0 of 2"},
      {"texts that are no address are dropped", {{"10.0.0.1", {dialOk(9)}}}, {"name.example", "10.0.0.1"}, true, 9, "", ""},
      {"no address at all is a dns failure", {}, {"name.example", ""}, false, std::nullopt, "dns failure", ""},
      {"an error answered by the network is a refusal",
       {{"10.0.0.1", {{.outcome = PinnedDialOutcome::networkUnreachable, .code = 0x10000 + 101}}}},
       {"10.0.0.1"},
       false,
       std::nullopt,
       "unreachable (errno 101, answered by the network)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing across the cases, so only lines added after this point belong to the
    // current one.
    const auto before = test::appLogLines().size();
    // A fresh dial per case restarts the call counts; it is declared before the probing future so
    // that it outlives it.
    ScriptedDial dial{c.script};
    auto probing = probeLocationTransport(entryAt("Pool", "pool.example"), c.addresses, kAdapter, dial.operation());
    const LocationReadingPtr r = settle(probing);
    EXPECT_EQ(r->available, c.available);
    EXPECT_EQ(r->latencyMs, c.latency);
    EXPECT_EQ(r->host, "pool.example");
    EXPECT_EQ(r->level, PingProbeLevel::transport);
    // Successful rows leave the error text empty, and for them it is not compared.
    if (!c.error.empty()) {
      EXPECT_EQ(r->error.value_or(""), c.error);
    }
    const auto lines = test::appLogLines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    if (c.warning.empty()) {
      EXPECT_TRUE(added.empty()) << (added.empty() ? "" : added.front());
    } else {
      // One line per location, however many of its addresses failed.
      ASSERT_EQ(added.size(), 1u);
      EXPECT_NE(added[0].find("warning [ping] "), std::string::npos) << added[0];
      EXPECT_NE(added[0].find(c.warning), std::string::npos) << added[0];
    }
  }
  // The adapter's name and index and the probe limit must reach the dial unchanged; the first call
  // is enough to show it.
  ScriptedDial dial{{{"10.0.0.1", {dialOk(5)}}}};
  auto probing = probeLocationTransport(entryAt("A", "10.0.0.1"), {"10.0.0.1"}, kAdapter, dial.operation());
  settle(probing);
  ASSERT_FALSE(dial.seen.empty());
  EXPECT_EQ(dial.seen[0].interfaceName, "eth0");
  EXPECT_EQ(dial.seen[0].interfaceIndex, 7);
  EXPECT_EQ(dial.seen[0].timeout, 3000ms);
}

TEST_F(TransportRulesTest, AMachineRefusalAbortsThePassAndKeepsWhatWasPublished) {
  auto pass = std::make_shared<TransportPass>();
  // Code 99 is EADDRNOTAVAIL, an error of the machine itself, so it aborts the pass instead of
  // becoming a reading. No entryAddresses are given, so the hosts are dialled as written and serve
  // as keys here.
  ScriptedDial dial{{{"10.0.0.1", {dialOk(10)}},
                     {"10.0.0.9", {{.outcome = PinnedDialOutcome::addressNotAvailable, .code = 99}}},
                     {"10.0.0.3", {dialOk(10)}}}};
  pass->pinnedDial = dial.operation();
  pass->pinnedAdapter = kAdapter;
  pass->tunnelUp = true;
  // The hysteria2 entry has no script because it must not be dialled: with the tunnel up it is
  // counted as skipped and not published.
  pass->locations = {entryAt("First", "10.0.0.1"), entryAt("Hy", "10.0.0.5", "hysteria2"), entryAt("Bad", "10.0.0.9")};
  // Eight more locations make eleven, more than the six workers can hold, so some are still queued
  // when the abort comes.
  for (int i = 0; i < 8; ++i) pass->locations.push_back(entryAt("Later" + std::to_string(i), "10.0.0.3"));
  pass->cancelCheck = [] { return false; };
  std::vector<std::string> published;
  pass->publish = [&](const LocationEntry& e, LocationReadingPtr) { published.push_back(e.name); };
  bool handoffClosed = false;
  bool configStarted = false;
  async::Completer<void> configDone;
  // The attached pass ends only when its hand-off is closed. If the transport pass awaited it
  // before closing the hand-off, or skipped closing it on abort, running would never become ready.
  pass->configPass = AttachedConfigPass{[&] {
                                          configStarted = true;
                                          return configDone.future();
                                        },
                                        [&] {
                                          handoffClosed = true;
                                          configDone.complete();
                                        }};
  auto running = runTransportPass(pass);
  // Checked before the clock moves: the config pass has to be started within the call itself.
  EXPECT_TRUE(configStarted);
  // settle cannot be used here, since value() is expected to throw and has to be called inside the
  // try below.
  for (int i = 0; i < 50 && !running.isReady(); ++i) clock.advance(50ms);
  ASSERT_TRUE(running.isReady());
  EXPECT_TRUE(handoffClosed);
  try {
    running.value();
    FAIL() << "the pass did not fail";
  } catch (const TcpProbeFailure& failure) {
    EXPECT_EQ(failure.outcome(), PinnedDialOutcome::addressNotAvailable);
    EXPECT_STREQ(failure.what(), "the machine refused the pinned dial: addressNotAvailable (99)");
  }
  EXPECT_EQ(pass->skippedHysteria2, 1);
  // Locations being measured when the abort came publish nothing, even though their own dials
  // succeeded.
  EXPECT_EQ(published, std::vector<std::string>{"First"});
  // The workers stopped at their next check: most of the queue was never dialled.
  EXPECT_LT(dial.calls["10.0.0.3"], 8u);
}

TEST_F(TransportRulesTest, ACancelledOrMissingCheckStopsThePass) {
  // A cancelled pass completes normally: settle would throw if it ended with an error.
  for (const bool missing : {false, true}) {
    auto pass = std::make_shared<TransportPass>();
    ScriptedDial dial{{{"10.0.0.1", {dialOk(10)}}}};
    pass->pinnedDial = dial.operation();
    pass->pinnedAdapter = kAdapter;
    for (int i = 0; i < 4; ++i) pass->locations.push_back(entryAt("L" + std::to_string(i), "10.0.0.1"));
    int published = 0;
    pass->publish = [&](const LocationEntry&, LocationReadingPtr) { ++published; };
    // In the missing case the std::function stays empty, which has to stop the pass just as an
    // answer of true does.
    if (!missing) pass->cancelCheck = [] { return true; };
    auto running = runTransportPass(pass);
    settle(running);
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(dial.seen.empty());
  }
  // The exception must be turned into "cancelled" and not escape to the caller.
  TransportPass throwing;
  throwing.cancelCheck = []() -> bool { throw std::runtime_error("gone"); };
  EXPECT_TRUE(isPassCancelled(throwing));
}

TEST_F(TransportRulesTest, TheQuicDatagramHasItsLayout) {
  // The ids differ in every byte, so swapping them would show. The second has bytes above 0x7f and
  // the small 0x06, which catch sign extension and a lost leading zero in the hexadecimal text.
  const std::array<std::uint8_t, 8> d{1, 2, 3, 4, 5, 6, 7, 8};
  const std::array<std::uint8_t, 8> s{0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17};
  const std::string datagram = quicProbeDatagram(d, s);
  ASSERT_EQ(datagram.size(), 1200u);
  // char may be signed, in which case 0xC0 would read as -64, so the byte is cast before
  // comparing.
  EXPECT_EQ(static_cast<std::uint8_t>(datagram[0]), 0xC0);
  // A version of the form 0x?a?a?a?a is reserved in QUIC to provoke version negotiation, which is
  // the answer the probe waits for.
  EXPECT_EQ(datagram.substr(1, 4), std::string("\x1A\x2A\x3A\x4A"));
  EXPECT_EQ(datagram[5], 8);
  EXPECT_EQ(datagram[14], 8);
  EXPECT_EQ(connectionIdKey(datagram.substr(15, 8)), "a0b1c2d3e4f50617");
  EXPECT_EQ(connectionIdKey(datagram.substr(6, 8)), "0102030405060708");
  // Bytes 0 to 22 hold the flags, the version and both ids with their lengths; everything from 23
  // up to 1200 must be zero padding.
  EXPECT_EQ(datagram.find_first_not_of('\0', 23), std::string::npos);
}

}  // namespace
}  // namespace qv
