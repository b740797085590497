/*
 * Exercises the WebSocket client against a loopback server in the same process. A typical test
 * opens a socket, attaches a Collector to its stream and pumps the main loop until the expected
 * frames or the end arrive. Some text messages act as commands to the server, such as
 * "close:4003:reason" or "drop". Time-out tests advance a TestClock instead of waiting, and must
 * let the connect reach the right stage first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/soup/soup_library.h"
#include "platform/ws/ws.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

namespace qv::ws {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;

// Everything a socket delivered, collected from its one stream.
struct Collector {
  std::vector<WsEvent> events;
  std::vector<std::string> errors;
  bool done = false;
  async::Subscription subscription;

  explicit Collector(const WebSocket& socket) {
    subscription = socket.events().listen(
        [this](const WsEvent& e) { events.push_back(e); },
        [this](std::exception_ptr e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            errors.push_back(x.what());
          }
        },
        [this] { done = true; });
  }
  // Leaves out pongs and keeps arrival order, so tests can compare payload frames whether or not
  // pings are running.
  std::vector<WsEvent> frames() const {
    std::vector<WsEvent> out;
    for (const auto& e : events)
      if (e.kind != WsEvent::Kind::pong) out.push_back(e);
    return out;
  }
  std::size_t pongs() const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const WsEvent& e) { return e.kind == WsEvent::Kind::pong; }));
  }
};

// The server's address replaces any url in extra. runUntil drives the main loop until the future
// is ready, and a failed connect surfaces here as its exception.
std::shared_ptr<WebSocket> open(const LoopbackServer& server, ConnectOptions extra = {}) {
  extra.url = server.wsUrl();
  return async::runUntil(WebSocket::connect(std::move(extra)));
}

// Returns the WsError of a connect that must fail; success or another exception type makes the
// test fail. With clock and waitFor it first waits until the server has seen a request, then moves
// time by a fixed 25 s, so the caller's limit must not exceed that. The wait is for a count above
// 0, so the server must have had no earlier requests.
WsError connectFailure(ConnectOptions options, async::TestClock* clock = nullptr,
                       const LoopbackServer* waitFor = nullptr) {
  auto pending = WebSocket::connect(std::move(options));
  if (clock && waitFor) {
    EXPECT_TRUE(test::pumpUntil([&] { return waitFor->requestCount() > 0; }));
    async::runPending();
    // Shows that the connect is still waiting before the clock moves, so the later failure comes
    // from the limit.
    EXPECT_FALSE(pending.isReady());
    clock->advance(25s);
  }
  try {
    (void)async::runUntil(pending);
  } catch (const WsError& e) {
    return e;
  }
  throw std::runtime_error("the connect did not fail with a WsError");
}

TEST(WebSocket, EchoesTextAndBinaryFramesInOrderAndSendsTheOrigin) {
  LoopbackServer server;
  auto socket = open(server, {.origin = "https://app.test", .handshakeTimeout = 25s});
  Collector seen(*socket);
  ASSERT_TRUE(socket->isOpen());
  // The explicit length matters: the first byte is NUL, and without it the string would be empty.
  const std::string binary("\x00\x01\xfe\xff", 4);
  socket->sendText(R"({"event":"ping","data":{}})");
  socket->sendBinary(binary);
  socket->sendText("привет");
  ASSERT_TRUE(test::pumpUntil([&] { return seen.frames().size() == 3; }));
  EXPECT_EQ(seen.frames(), (std::vector<WsEvent>{{WsEvent::Kind::text, R"({"event":"ping","data":{}})"},
                                                 {WsEvent::Kind::binary, binary},
                                                 {WsEvent::Kind::text, "привет"}}));
  const auto handshake = server.requests().front();
  EXPECT_TRUE(handshake.websocket);
  EXPECT_EQ(handshake.header("Origin"), "https://app.test");
  // A lone 0xFF byte is never valid UTF-8, so the client refuses it before anything is sent.
  EXPECT_THROW(socket->sendText(std::string("\xff", 1)), WsError);
}

// Runs in real time with 1 s intervals on both sides, so the pump has to last for at least one
// interval. The empty frames() confirms that pongs do not pass as data.
TEST(WebSocket, PingsAreAnsweredWithPongsBothWays) {
  LoopbackServer server({.wsPingIntervalSeconds = 1});
  auto socket = open(server, {.pingInterval = 1s});
  Collector seen(*socket);
  // Our pings come back as pong events; the server's pings are answered by us.
  ASSERT_TRUE(test::pumpUntil([&] { return seen.pongs() >= 1 && server.wsPongsReceived() >= 1; }));
  EXPECT_GE(socket->pongsReceived(), 1u);
  EXPECT_TRUE(seen.frames().empty());
}

TEST(WebSocket, ServerCloseCodeAndReasonReachTheClient) {
  LoopbackServer server;
  struct Case {
    std::string command;
    std::optional<int> code;
    std::string reason;
  };
  // The server closes with the code and reason named in the command. The last case has an empty
  // reason, which must arrive as an empty string beside the code 1000.
  for (const auto& c : std::vector<Case>{{"close:4003:new_connection", 4003, "new_connection"},
                                         {"close:4003:refused for good", 4003, "refused for good"},
                                         {"close:1000:", 1000, ""}}) {
    SCOPED_TRACE(c.command);
    auto socket = open(server);
    Collector seen(*socket);
    socket->sendText(c.command);
    ASSERT_TRUE(test::pumpUntil([&] { return seen.done; }));
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_FALSE(socket->isOpen());
    EXPECT_EQ(socket->closeCode(), c.code);
    EXPECT_EQ(socket->closeReason(), c.reason);
    // Once the stream has ended a send must throw rather than be dropped silently.
    EXPECT_THROW(socket->sendText("late"), WsError);
  }
}

TEST(WebSocket, ClientCloseIsAnsweredAndEndsTheStream) {
  LoopbackServer server;
  auto socket = open(server);
  Collector seen(*socket);
  socket->close(4000, "bye");
  // close() only starts the exchange, so the code is read after the stream has ended.
  ASSERT_TRUE(test::pumpUntil([&] { return seen.done; }));
  EXPECT_EQ(socket->closeCode(), 4000);
}

TEST(WebSocket, ALostConnectionEndsTheStreamWithoutACode) {
  LoopbackServer server;
  auto socket = open(server);
  Collector seen(*socket);
  socket->sendText("drop");
  // Whether an error event precedes the end is not asserted; the count only appears in the failure
  // message, with the open state and what the server received.
  ASSERT_TRUE(test::pumpUntil([&] { return seen.done; })) << "open " << socket->isOpen() << " errors " << seen.errors.size()
                                                           << " server saw " << server.wsMessagesReceived().size();
  EXPECT_EQ(socket->closeCode(), std::nullopt);
  EXPECT_FALSE(socket->isOpen());
}

TEST(WebSocket, ForcedDropEndsAtOnceAndThePeerSeesTheConnectionGo) {
  LoopbackServer server;
  auto socket = open(server);
  Collector seen(*socket);
  socket->sendText("before");
  // Waiting for the echo proves that the connection carried traffic before it is cut.
  ASSERT_TRUE(test::pumpUntil([&] { return seen.frames().size() == 1; }));
  socket->drop();
  // Checked without pumping the loop: drop() must take effect before it returns. Only the end of
  // the stream is waited for below.
  EXPECT_FALSE(socket->isOpen());
  EXPECT_EQ(socket->closeCode(), std::nullopt);
  EXPECT_THROW(socket->sendText("after"), WsError);
  ASSERT_TRUE(test::pumpUntil([&] { return seen.done; }));
  // A second socket still works: the drop touched only its own connection.
  auto other = open(server);
  Collector again(*other);
  other->sendText("still here");
  ASSERT_TRUE(test::pumpUntil([&] { return again.frames().size() == 1; }));
}

TEST(WebSocket, WithoutItsLibraryTheConnectFailsWithAWsErrorNamingIt) {
  LoopbackServer server;
  {
    soup::SoupLibrary missing("libqv-no-such-soup.so.0");
    // The override lasts for this block only, so the connect after it uses the real library again.
    // The zero request count in between shows that the failure came before any network traffic.
    soup::SoupLibraryOverride in(missing);
    const WsError e = connectFailure({.url = server.wsUrl()});
    EXPECT_EQ(e.kind(), WsError::Kind::connection);
    EXPECT_NE(std::string(e.what()).find("cannot open libqv-no-such-soup.so.0"), std::string::npos) << e.what();
  }
  EXPECT_EQ(server.requestCount(), 0u);
  auto socket = open(server);
  EXPECT_TRUE(socket->isOpen());
}

TEST(WebSocket, HandshakeFailuresHaveTheirOwnKinds) {
  LoopbackServer server;
  server.onAny("/hang", Reply::never());
  server.onAny("/plain", Reply::text(200, "not a socket"));
  {
    async::TestClock clock;
    // The server accepts the TCP connection but never answers, so the handshake limit is the one
    // to fire. This must stay the first request to this server, because the helper waits for a
    // count above 0.
    const WsError e = connectFailure({.url = server.wsUrl("/hang"), .handshakeTimeout = 25s}, &clock, &server);
    EXPECT_EQ(e.kind(), WsError::Kind::handshakeTimeout) << e.what();
  }
  {
    test::UnansweredListener blackHole;
    async::TestClock clock;
    auto pending = WebSocket::connect({.url = "ws://127.0.0.1:" + std::to_string(blackHole.port()) + "/ws",
                                       .connectTimeout = 10s,
                                       .handshakeTimeout = 25s});
    // Lets the connect get under way before time moves. Advancing 10 s reaches the connect limit
    // but not the 25 s handshake limit, so the expected kind is unambiguous.
    async::runPending();
    clock.advance(10s);
    try {
      (void)async::runUntil(pending);
      FAIL() << "connected to a port that never answers";
    } catch (const WsError& e) {
      EXPECT_EQ(e.kind(), WsError::Kind::connectTimeout) << e.what();
    }
  }
  {
    const WsError e = connectFailure({.url = server.wsUrl("/plain")});
    EXPECT_EQ(e.kind(), WsError::Kind::handshakeRefused) << e.what();
    // An ordinary HTTP answer is no upgrade; its status must survive into the error.
    EXPECT_EQ(e.status(), 200);
  }
  {
    LoopbackServer tls({.https = true});
    // The same server is tried twice: refused with the system's CAs alone, then accepted once its
    // CA file is given, which takes the path through the "accept-certificate" handler.
    EXPECT_EQ(connectFailure({.url = tls.wsUrl()}).kind(), WsError::Kind::badCertificate);
    auto secure = async::runUntil(WebSocket::connect({.url = tls.wsUrl(), .extraTrustedCaFiles = {tls.caFile()}}));
    EXPECT_TRUE(secure->isOpen());
  }
  {
    auto gone = std::make_unique<LoopbackServer>();
    const std::string url = gone->wsUrl();
    gone.reset();  // nothing listens on its port any more
    EXPECT_EQ(connectFailure({.url = url}).kind(), WsError::Kind::connection);
  }
  {
    async::CancelToken token;
    // Earlier blocks have already raised the count, so the wait compares with this starting value
    // to be sure that this connect has reached the server before the token is cancelled.
    const std::size_t before = server.requestCount();
    auto pending = WebSocket::connect({.url = server.wsUrl("/hang"), .cancelToken = token});
    ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() > before; }));
    token.cancel("left the screen");
    try {
      (void)async::runUntil(pending);
      FAIL() << "the cancelled connect succeeded";
    } catch (const WsError& e) {
      EXPECT_EQ(e.kind(), WsError::Kind::cancelled);
    }
  }
  EXPECT_THROW((void)async::runUntil(WebSocket::connect({.url = "http://127.0.0.1:1/"})), WsError);
  // The CR LF in the value would start a second header line, so the options are refused before any
  // connection is made.
  EXPECT_THROW((void)async::runUntil(WebSocket::connect({.url = server.wsUrl(), .headers = {{"X", "a\r\nb: c"}}})),
               WsError);
}

}  // namespace
}  // namespace qv::ws
