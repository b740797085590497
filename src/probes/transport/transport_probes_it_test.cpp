// The probes over real sockets: loopback listeners, closed ports, a listener that never
// answers, UDP peers on 127.0.0.1 and ::1 speaking QUIC version negotiation, and pinned dials
// from a network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "probes/pinned_dial/pinned_dial_lab_testing.h"
#include "probes/tally/probe_error_tally.h"
#include "probes/transport/socket_io.h"
#include "probes/transport/transport_probes.h"
#include "support/app_log_lines.h"
#include "support/loopback_server.h"
#include "support/quic_responder.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using test::QuicResponder;

// The name is fixed to "Probe" because the pool test looks for it in the app log. The default
// protocol sends an entry down the TCP path; the QUIC tests pass "hysteria2".
LocationEntry entryAt(std::string host, int port, std::string protocol = "vless") {
  LocationEntry e;
  e.name = "Probe";
  e.host = std::move(host);
  e.port = port;
  e.protocol = std::move(protocol);
  return e;
}

// A listening socket on one loopback address; `port` 0 takes a free one.
class Listener {
 public:
  Listener(const std::string& address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // A constructor cannot use the ASSERT macros, so a failed bind or listen is reported by
    // throwing, with the address in the message.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("cannot listen on " + address);
    }
    // With port 0 the kernel picks the port during bind, so the real number has to be read back
    // from the socket.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 where nothing listens.
std::uint16_t closedPort() {
  // The port number is copied out before the listener is destroyed, and its destructor closes the
  // socket. The caller therefore gets a port that was free a moment ago and refuses connections.
  Listener gone("127.0.0.1", 0);
  return gone.port();
}

class TransportSocketTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // The tally is shared by the whole process, and the QUIC test expects it to be empty, so
    // counts from an earlier test must not carry over.
    resetProbeErrorTallyForTests();
  }
  // 20 s is far above the 3 s limit of a single probe, so running into it means a hang and not a
  // slow answer.
  static LocationReadingPtr run(const async::Future<LocationReadingPtr>& f) { return async::runUntil(f, 20s); }
};

TEST_F(TransportSocketTest, TcpProbeReadsEachAnswerOfTheMachine) {
  Listener open("127.0.0.1", 0);
  // The host is deliberately not the address being dialled: the reading must carry the entry's
  // host while the connect goes to the second argument.
  const auto up = run(tcpProbe(entryAt("entry.example", open.port()), "127.0.0.1"));
  ASSERT_TRUE(up->available);
  // The fallback of -1 makes a missing latency fail the check, while 0 passes because a loopback
  // connect can take less than a millisecond.
  EXPECT_GE(up->latencyMs.value_or(-1), 0);
  EXPECT_EQ(up->host, "entry.example");

  const auto refused = run(tcpProbe(entryAt("127.0.0.1", closedPort()), "127.0.0.1"));
  EXPECT_EQ(refused->failureKind, PingFailureKind::refused);
  // 111 is ECONNREFUSED on Linux.
  EXPECT_EQ(refused->error, "socket error 111");

  test::UnansweredListener silent;
  const auto started = std::chrono::steady_clock::now();
  const auto timedOut = run(tcpProbe(entryAt("127.0.0.1", silent.port()), "127.0.0.1"));
  EXPECT_EQ(timedOut->failureKind, PingFailureKind::timeout);
  EXPECT_EQ(timedOut->error, "timeout");
  // The probe must really wait out its 3000 ms limit; 100 ms of slack absorbs rounding between
  // clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(TransportSocketTest, APoolWithOneRefusingMemberGivesTheBestOfTheOthers) {
  Listener first("127.0.0.1", 0);
  Listener second("127.0.0.2", first.port());
  // 127.0.0.3 has nothing on that port: refused.
  const auto r = run(probeLocationTransport(entryAt("pool.example", first.port()),
                                            {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, std::nullopt));
  ASSERT_TRUE(r->available) << r->toString() << probeErrorTally().takeSummary();
  // The text is cut before the dial time, which varies with real sockets.
  EXPECT_TRUE(test::appLogHas("\"Probe\": only 2 of 3 entry addresses answered (pool dialled in "));
  EXPECT_TRUE(test::appLogHas("so ~1 in 3 connects will dial a member"));
}

TEST_F(TransportSocketTest, QuicProbeTakesOnlyTheAnswersOfItsTarget) {
  struct Case {
    std::string what;
    std::string address;
    QuicResponder::Mode mode;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"an answer on IPv4", "127.0.0.1", QuicResponder::Mode::answerAtOnce, true},
      {"a hysteria2 entry on IPv6", "::1", QuicResponder::Mode::answerAtOnce, true},
      {"an id length out of range, timed from the latest send", "127.0.0.1", QuicResponder::Mode::badIdLength, true},
      {"an answer from another port", "127.0.0.1", QuicResponder::Mode::fromWrongPort, false},
      {"a short-header answer", "::1", QuicResponder::Mode::shortHeader, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own peer, so the datagram count below starts from zero.
    QuicResponder peer(c.address, c.mode);
    const auto started = std::chrono::steady_clock::now();
    const auto r = run(quicProbe(entryAt("hy.example", peer.port(), "hysteria2"), c.address));
    if (c.answered) {
      ASSERT_TRUE(r->available) << r->toString();
      // The first resend goes out at 250 ms, so a peer that answers at once must be read below
      // that.
      EXPECT_LT(*r->latencyMs, 250);
    } else {
      EXPECT_EQ(r->failureKind, PingFailureKind::timeout);
      EXPECT_EQ(r->error, "timeout");
      EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
      // The resends at 250 and 750 ms went out.
      EXPECT_EQ(peer.datagramsReceived(), 3);
    }
  }
  EXPECT_TRUE(probeErrorTally().empty());
}

TEST_F(TransportSocketTest, AnEchoOfTheFirstIdIsTimedFromTheFirstSend) {
  QuicResponder peer("127.0.0.1", QuicResponder::Mode::echoFirstAfterSecond);
  const auto r = run(quicProbe(entryAt("hy.example", peer.port(), "hysteria2"), "127.0.0.1"));
  ASSERT_TRUE(r->available) << r->toString();
  // The answer came right after the resend at 250 ms, so only the first send's time explains it.
  EXPECT_GE(*r->latencyMs, 245);
}

TEST_F(TransportSocketTest, AHysteria2LocationOnIpv6IsMeasuredThroughThePass) {
  QuicResponder peer("::1", QuicResponder::Mode::answerAtOnce);
  auto pass = std::make_shared<TransportPass>();
  pass->locations = {entryAt("hy6.example", peer.port(), "hysteria2")};
  pass->entryAddresses = {{"hy6.example", {"::1"}}};
  // A missing check counts as cancelled, so without this line nothing would be measured and the
  // reading would stay null.
  pass->cancelCheck = [] { return false; };
  LocationReadingPtr seen;
  pass->publish = [&](const LocationEntry&, LocationReadingPtr r) { seen = r; };
  async::runUntil(runTransportPass(pass), 20s);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->available) << seen->toString();
  EXPECT_EQ(seen->host, "hy6.example");
}

class PinnedTransportTest : public testing_samples::DialLabTest {};

TEST_F(PinnedTransportTest, PinnedProbesDialThroughTheAdapter) {
  // Linux numbers interfaces from 1, so index 0 names none and the link is identified by its name.
  const EgressPin adapter{0, test::DialLab::kNearLink};
  const auto up = async::runUntil(
      pinnedTcpProbe(entryAt("far.example", test::DialLab::kOpenPort), test::DialLab::kFarAddress, adapter), 20s);
  ASSERT_TRUE(up->available) << up->toString();
  const auto unreachable = async::runUntil(
      pinnedTcpProbe(entryAt("far.example", test::DialLab::kOpenPort), test::DialLab::kUnreachableAddress, adapter),
      20s);
  // An error sent back by the network is an ordinary reading of kind refused. It does not raise
  // TcpProbeFailure, which is kept for the machine itself refusing to dial.
  EXPECT_EQ(unreachable->failureKind, PingFailureKind::refused);
  EXPECT_EQ(unreachable->error, "unreachable (errno 101, answered by the network)");
  const auto closed = async::runUntil(
      pinnedTcpProbe(entryAt("far.example", test::DialLab::kClosedPort), test::DialLab::kFarAddress, adapter), 20s);
  EXPECT_EQ(closed->failureKind, PingFailureKind::refused);
  // A pinned refusal reads exactly like the one from the plain TCP probe.
  EXPECT_EQ(closed->error, "socket error 111");
}

}  // namespace
}  // namespace qv
