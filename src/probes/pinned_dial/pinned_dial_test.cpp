/*
 * Tests the pinned dial at three levels, each built on the one before. The first tests call the
 * pure functions for parsing, codes, rounding and messages. The next drive a PinnedDialWorker
 * directly on the test's thread, with counted sockets and captured replies, so a call returns when
 * its dials are settled. The last go through pinnedDial and the process's client to a real worker
 * thread over loopback. The socket counters, the client and the error tally outlive a test, so the
 * fixtures reset them before each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "probes/pinned_dial/pinned_dial_client.h"
#include "probes/pinned_dial/pinned_dial_worker.h"
#include "probes/tally/probe_error_tally.h"
#include "support/loopback_server.h"
#include "support/netns.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

// The function must be stricter than the C library's address parsers, which also take short, octal
// and hexadecimal forms.
TEST(PinnedDialValues, ParseIpv4TakesDottedQuadsOnly) {
  struct Case {
    std::string text;
    std::optional<Ipv4Address> address;
  };
  // A leading zero does not mean octal: 010 is 10, not 8. The two oversized parts fail at
  // different checks: 256 has three digits and fails on its value, 1000 fails on its length before
  // any digit is read.
  const std::vector<Case> cases = {
      {"1.2.3.4", Ipv4Address{1, 2, 3, 4}},
      {"255.0.0.255", Ipv4Address{255, 0, 0, 255}},
      {"010.1.1.1", Ipv4Address{10, 1, 1, 1}},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1..3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"1000.2.3.4", std::nullopt},
      {"example.com", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpv4(c.text), c.address) << '"' << c.text << '"';
}

// Marked and plain codes must land on the same outcome: 0x10000 + 100 is 65636, and its low 16
// bits are 100 again. Negative codes skip the masking and fall through to `failed`.
TEST(PinnedDialValues, OutcomesOfCodesDropTheNetworkMarkFirst) {
  struct Case {
    int code;
    PinnedDialOutcome outcome;
  };
  for (const auto& c : std::vector<Case>{{0, PinnedDialOutcome::ok},
                                         {1, PinnedDialOutcome::blockedByFilter},
                                         {13, PinnedDialOutcome::blockedByFilter},
                                         {99, PinnedDialOutcome::addressNotAvailable},
                                         {100, PinnedDialOutcome::networkUnreachable},
                                         {101, PinnedDialOutcome::networkUnreachable},
                                         {113, PinnedDialOutcome::networkUnreachable},
                                         {0x10000 + 100, PinnedDialOutcome::networkUnreachable},
                                         {65637, PinnedDialOutcome::networkUnreachable},
                                         {0x10000 + 113, PinnedDialOutcome::networkUnreachable},
                                         {110, PinnedDialOutcome::timedOut},
                                         {111, PinnedDialOutcome::refused},
                                         {19, PinnedDialOutcome::failed},
                                         {4, PinnedDialOutcome::failed},
                                         {-1, PinnedDialOutcome::failed},
                                         {-7, PinnedDialOutcome::failed}}) {
    EXPECT_EQ(outcomeForErrno(c.code), c.outcome) << c.code;
  }
}

// The times sit on the rounding edges: 499 µs gives 0 ms and 500 gives 1, while 2500 gives 3,
// which rounding half to even would make 2. A raw -1 is shown as code 0, since there is no OS
// error to report, but 19 is passed on although its outcome is `failed` too.
TEST(PinnedDialValues, CallersSeeMillisecondsOnlyForOkAndTheRawCodeOtherwise) {
  struct Case {
    RawDialResult raw;
    PinnedDialResult result;
  };
  for (const auto& c : std::vector<Case>{
           {{0, 499}, {0, PinnedDialOutcome::ok, 0}},
           {{0, 500}, {1, PinnedDialOutcome::ok, 0}},
           {{0, 1499}, {1, PinnedDialOutcome::ok, 0}},
           {{0, 2500}, {3, PinnedDialOutcome::ok, 0}},
           {{111, 0}, {std::nullopt, PinnedDialOutcome::refused, 111}},
           {{65637, 0}, {std::nullopt, PinnedDialOutcome::networkUnreachable, 65637}},
           {{101, 0}, {std::nullopt, PinnedDialOutcome::networkUnreachable, 101}},
           {{-1, 0}, {std::nullopt, PinnedDialOutcome::failed, 0}},
           {{19, 0}, {std::nullopt, PinnedDialOutcome::failed, 19}},
       }) {
    EXPECT_EQ(pinnedDialResultOf(c.raw), c.result) << c.raw.code << "/" << c.raw.elapsedMicros;
  }
}

// Port 443 is 0x01BB, so bytes 2 and 3 are 0x01 and 0xBB. The two messages differ in form because
// a code of 0 leaves out the parentheses.
TEST(PinnedDialValues, SocketAddressBytesAndFailureText) {
  const auto bytes = fillSockaddrIn({192, 0, 2, 33}, 443);
  const std::array<std::uint8_t, 16> expected{2, 0, 0x01, 0xBB, 192, 0, 2, 33, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);  // family 2 in host order (little-endian here), port high byte first

  EXPECT_STREQ(TcpProbeFailure(PinnedDialOutcome::blockedByFilter, 1).what(),
               "the machine refused the pinned dial: blockedByFilter (1)");
  EXPECT_STREQ(TcpProbeFailure(PinnedDialOutcome::networkUnreachable, 0).what(),
               "the machine refused the pinned dial: networkUnreachable");
}

// The worker's own code, on the test's thread: counted socket calls and captured replies.
std::atomic<int> socketsOpened{0};
// Counts calls to close, while socketsOpened counts successful opens. Equal numbers at the end of
// a test mean that no descriptor leaked and none was closed twice.
std::atomic<int> socketsClosed{0};

// Only socket and close are replaced, and both still make the real call, so the kernel's own
// answers are tested. A failed socket call is not counted because it leaves nothing to close.
LibcSockets countingLibc() {
  LibcSockets libc = LibcSockets::linked();
  libc.socket = [](int d, int t, int p) {
    const int fd = ::socket(d, t, p);
    if (fd >= 0) ++socketsOpened;
    return fd;
  };
  libc.close = [](int fd) {
    ++socketsClosed;
    return ::close(fd);
  };
  return libc;
}

// No client, port or thread takes part here. handleDialRequest runs the poll loop itself when a
// connect is under way, so the replies are complete when the outermost call returns.
class PinnedDialWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    socketsOpened = 0;
    socketsClosed = 0;
  }
  std::vector<PinnedDialReply> replies;
  // The callback keeps a pointer to the fixture, which outlives the workers because they are
  // locals of the test bodies.
  PinnedDialWorker::ReplySender collect() {
    return [this](const PinnedDialReply& reply) { replies.push_back(reply); };
  }
};

TEST_F(PinnedDialWorkerTest, WrongNamesAndMissingBindingsAnswerMinusOneWithoutASocket) {
  // Without bindings the worker answers before it looks at the name, so even the valid "lo" gets
  // -1.
  PinnedDialWorker unbound(std::nullopt, collect());
  unbound.handleDialRequest(7, {127, 0, 0, 1}, 1, "lo", 100);

  PinnedDialWorker worker(countingLibc(), collect());
  worker.handleDialRequest(8, {127, 0, 0, 1}, 1, std::string(16, 'x'), 100);
  worker.handleDialRequest(9, {127, 0, 0, 1}, 1, "", 100);
  // The explicit length of 4 keeps the inner zero byte. Built from the literal alone, the string
  // would end at "lo", which is a valid interface name, and a socket would be opened.
  worker.handleDialRequest(10, {127, 0, 0, 1}, 1, std::string("lo\0x", 4), 100);
  EXPECT_EQ(socketsOpened.load(), 0);

  // Fifteen characters are tried: the socket is made and the kernel names the missing link.
  worker.handleDialRequest(11, {127, 0, 0, 1}, 1, "qv-no-such-link", 100);
  EXPECT_EQ(socketsOpened.load(), 1);
  // The bind fails after the socket was made, so dialBound hands the descriptor back with the
  // error and handleDialRequest has to close it.
  EXPECT_EQ(socketsClosed.load(), 1);

  // None of these dials gets as far as connect, so each is answered within its own call and the
  // replies stand in request order.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], (PinnedDialReply{7, -1, 0}));
  EXPECT_EQ(replies[1], (PinnedDialReply{8, -1, 0}));
  EXPECT_EQ(replies[2], (PinnedDialReply{9, -1, 0}));
  EXPECT_EQ(replies[3], (PinnedDialReply{10, -1, 0}));
  EXPECT_EQ(replies[4], (PinnedDialReply{11, 19, 0}));  // ENODEV
}

// Covers the limit of 64 and re-entry: requests handed in from the yield callback must join the
// running loop and not start a second one inside it.
TEST_F(PinnedDialWorkerTest, SeventyDialsRunSixtyFourAtATimeAndAllAreAnswered) {
  test::UnansweredListener silent;
  const auto port = silent.port();
  PinnedDialWorker worker(countingLibc(), collect());
  std::size_t mostInFlight = 0;
  std::vector<std::size_t> waitingSeen;
  bool arrived = false;
  // The loop calls this once per cycle, after finished dials have been removed and waiting ones
  // moved up. Returning true keeps it going; false would drop all dials unanswered.
  worker.setYield([&] {
    // The other 69 requests arrive while the first dial is under way.
    if (!arrived) {
      arrived = true;
      // Dial 0 already holds one place, so ids 1 to 63 fill the other 63 and ids 64 to 69 have to
      // wait. That is why the first count of waiting requests is 6.
      for (int id = 1; id < 70; ++id) worker.handleDialRequest(id, {127, 0, 0, 1}, port, "lo", 60);
    }
    mostInFlight = std::max(mostInFlight, worker.inFlight());
    waitingSeen.push_back(worker.waiting());
    return true;
  });
  // This call starts the poll loop and returns only when no dial is in flight or waiting, so the
  // checks below need no further wait.
  worker.handleDialRequest(0, {127, 0, 0, 1}, port, "lo", 60);

  // The flag must be down again after the loop, otherwise a later request would be put in flight
  // with nobody polling it.
  EXPECT_FALSE(worker.pollLoopRunning());
  EXPECT_EQ(mostInFlight, 64u);
  ASSERT_FALSE(waitingSeen.empty());
  EXPECT_EQ(waitingSeen.front(), 6u);
  EXPECT_EQ(waitingSeen.back(), 0u);
  ASSERT_EQ(replies.size(), 70u);
  std::vector<int> ids;
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.code, 110) << reply.id;  // the worker's own deadline
    EXPECT_EQ(reply.elapsedMicros, 0);
    ids.push_back(reply.id);
  }
  // The waiting six start only as the first ones finish, in the order they came.
  EXPECT_EQ(std::vector<int>(ids.end() - 6, ids.end()), (std::vector<int>{64, 65, 66, 67, 68, 69}));
  // The six that had to wait open their sockets late but are counted as well, so both totals are
  // 70, not 64.
  EXPECT_EQ(socketsOpened.load(), 70);
  EXPECT_EQ(socketsClosed.load(), 70);
}

// Through the process's client and its worker thread, bound to "lo".
class PinnedDialLoopbackTest : public async::AsyncTest {
 protected:
  // The client and the tally belong to the process. Without these resets a test could meet the
  // worker or the counted errors of the test before it.
  void SetUp() override {
    AsyncTest::SetUp();
    resetPinnedDialClientForTests();
    resetProbeErrorTallyForTests();
  }
  void TearDown() override {
    resetPinnedDialClientForTests();
    AsyncTest::TearDown();
  }
  // Runs the main loop until the dial completes. The 30 s lie well above pinnedDial's own bound, 3
  // s + 2 s by default, so a lost reply shows as `failed` here and not as a test that ran out of
  // time.
  static PinnedDialResult dial(std::string host, int port, std::chrono::milliseconds timeout = 3000ms,
                               std::string link = "lo") {
    return async::runUntil(pinnedDial({.host = std::move(host), .port = port, .interfaceName = std::move(link),
                                       .timeout = timeout}),
                           30s);
  }
};

TEST_F(PinnedDialLoopbackTest, ConnectedRefusedAndTimedOut) {
  test::TcpListener open("127.0.0.1", 0);
  const PinnedDialResult connected = dial("127.0.0.1", open.port());
  EXPECT_EQ(connected.outcome, PinnedDialOutcome::ok);
  EXPECT_EQ(connected.code, 0);
  ASSERT_TRUE(connected.ms.has_value());
  // Zero is a valid time: a loopback connect that takes less than 500 µs rounds down to 0 ms.
  EXPECT_GE(*connected.ms, 0);

  // A port nobody listens on: the peer's reset, without the network's mark.
  std::uint16_t closedPort = 0;
  {
    // Port 0 lets the system choose a free port. The number is kept beyond the block, while the
    // listener ends with it.
    test::TcpListener gone("127.0.0.1", 0);
    closedPort = gone.port();
  }
  EXPECT_EQ(dial("127.0.0.1", closedPort), (PinnedDialResult{std::nullopt, PinnedDialOutcome::refused, 111}));

  // Nothing answers: the worker's deadline gives 110; the caller's outer limit never fires.
  test::UnansweredListener silent;
  EXPECT_EQ(dial("127.0.0.1", silent.port(), 300ms), (PinnedDialResult{std::nullopt, PinnedDialOutcome::timedOut, 110}));
  EXPECT_TRUE(probeErrorTally().empty());
}

TEST_F(PinnedDialLoopbackTest, NoReplyWithinTheTimeOutAndTwoSecondsIsAFailureCountedAsLatencyDial) {
  test::UnansweredListener silent;
  // The worker has to be up before virtual time begins, so that its start is no part of the wait
  // being measured.
  async::runUntil(pinnedDialClient()->requestPort());
  // The outer limit runs on virtual time; the worker's own deadline (20 s) on the real clock.
  async::TestClock clock;
  auto dialing = pinnedDial({.host = "127.0.0.1", .port = silent.port(), .interfaceName = "lo", .timeout = 20000ms});
  // Lets the loop run until the client has registered the request. The clock must not move before
  // a dial is really waiting for its reply.
  async::waitFor([] { return pinnedDialClient()->waitingCount() == 1; });
  // The limit is 20000 ms + 2 s = 22000 ms, so the dial must still be open at 21999 and end with
  // the next millisecond.
  clock.advance(21999ms);
  EXPECT_FALSE(dialing.isReady());
  clock.advance(1ms);
  EXPECT_EQ(async::runUntil(dialing), (PinnedDialResult{std::nullopt, PinnedDialOutcome::failed, 0}));
  ASSERT_EQ(probeErrorTally().entries().size(), 1u);
  EXPECT_EQ(probeErrorTally().entries()[0], (std::pair<std::string, std::int64_t>{"latency dial: TimeoutError", 1}));
}

TEST_F(PinnedDialLoopbackTest, TargetsThatCannotBeDialledAreUnsupportedWithoutARequest) {
  // The first four hosts fail parseIpv4, "localhost" among them because names are not looked up.
  // The empty interface name comes next, then the two ports just outside 0..65535.
  for (const auto& [host, port, link] : std::vector<std::tuple<std::string, int, std::string>>{
           {"1.2.3", 443, "lo"},
           {"1.2.3.4.5", 443, "lo"},
           {"1.2.3.256", 443, "lo"},
           {"localhost", 443, "lo"},
           {"1.2.3.4", 443, ""},
           {"1.2.3.4", 65536, "lo"},
           {"1.2.3.4", -1, "lo"},
       }) {
    auto dialing = pinnedDial({.host = host, .port = port, .interfaceName = link});
    // Answered before the loop ran once: the worker was never asked.
    ASSERT_TRUE(dialing.isReady()) << host << ":" << port << " on '" << link << "'";
    EXPECT_EQ(dialing.value(), (PinnedDialResult{std::nullopt, PinnedDialOutcome::unsupported, 0}));
  }
}

// Seventy requests exceed the 64 places of the worker. Even and odd dials expect different
// outcomes, so replies swapped between the two kinds would show up.
TEST_F(PinnedDialLoopbackTest, SeventyDialsStartedTogetherAllGetTheirOwnReply) {
  test::TcpListener open("127.0.0.1", 0);
  test::UnansweredListener silent;
  std::vector<async::Future<PinnedDialResult>> dials;
  for (int i = 0; i < 70; ++i) {
    const bool answered = i % 2 == 0;
    dials.push_back(pinnedDial({.host = "127.0.0.1",
                                .port = answered ? open.port() : silent.port(),
                                .interfaceName = "lo",
                                .timeout = 200ms}));
  }
  const auto results = async::runUntil(async::whenAll(dials), 30s);
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(results[i].outcome, i % 2 == 0 ? PinnedDialOutcome::ok : PinnedDialOutcome::timedOut) << i;
  }
  // Each reply must have removed its entry from the client's map; one left behind would mean a
  // caller that is never answered.
  EXPECT_EQ(pinnedDialClient()->waitingCount(), 0u);
}

TEST_F(PinnedDialLoopbackTest, AWorkerThatEndsFailsItsDialsAndTheNextDialGetsANewOne) {
  test::UnansweredListener silent;
  // Holding the old client keeps its state readable after it is replaced. It also keeps its
  // address in use, so the comparison with the new client below cannot match by chance.
  auto first = pinnedDialClient();
  async::runUntil(first->requestPort());
  std::vector<async::Future<PinnedDialResult>> stuck;
  for (int i = 0; i < 3; ++i) {
    // With 20 s per dial, neither the worker's deadline nor the outer limit can end these within
    // the 10 s allowed below. Only the end of the worker can.
    stuck.push_back(pinnedDial({.host = "127.0.0.1", .port = silent.port(), .interfaceName = "lo", .timeout = 20000ms}));
  }
  async::waitFor([&] { return first->waitingCount() == 3; });
  first->endWorkerForTests();
  for (auto& dial : stuck) {
    EXPECT_EQ(async::runUntil(dial, 10s), (PinnedDialResult{std::nullopt, PinnedDialOutcome::failed, 0}));
  }
  EXPECT_TRUE(first->isClosed());

  test::TcpListener open("127.0.0.1", 0);
  EXPECT_EQ(dial("127.0.0.1", open.port()).outcome, PinnedDialOutcome::ok);
  EXPECT_NE(pinnedDialClient(), first);
  // An answer of (-1, 0) is a reply like any other and is not counted; the tally is for dials that
  // ran into the outer limit or threw.
  EXPECT_TRUE(probeErrorTally().empty());
}

TEST_F(PinnedDialLoopbackTest, ADialWaitingForTheWorkersPortAnswersMinusOneWhenTheWorkerGoesFirst) {
  auto client = pinnedDialClient();
  // The main loop has not run since the client was made, so this dial is still waiting for the
  // port when close is called.
  auto dialing = client->dial({127, 0, 0, 1}, 1, 0, 100, "lo");
  client->close();
  EXPECT_EQ(async::runUntil(dialing), (RawDialResult{-1, 0}));
  EXPECT_THROW(async::runUntil(client->requestPort()), std::runtime_error);
  // Out-of-range bytes never reach the worker.
  auto fresh = pinnedDialClient();
  // The worker's entry function throws on an address byte such as 300. The client has to answer by
  // itself, and the check below shows that it stays open.
  EXPECT_EQ(async::runUntil(fresh->dial({127, 0, 0, 300}, 1, 0, 100, "lo")), (RawDialResult{-1, 0}));
  EXPECT_FALSE(fresh->isClosed());
}

}  // namespace
}  // namespace qv
