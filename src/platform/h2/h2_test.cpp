/*
 * Exercises the HTTP/2 client over real loopback sockets, mostly against a small nghttp2 server
 * that runs on its own thread. The test thread drives the client's main loop through
 * async::runUntil and test::pumpUntil, while the server blocks in poll, answers by request path
 * and records what it received. Tests read that record through locked copies and, since the two
 * threads are not in step, wait for a condition before they check it. Other tests cover loading
 * the library and connects that are refused, time out or name a host that is no address.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dl/on_demand_functions_testing.h"
#include "platform/async/async.h"
#include "platform/h2/h2.h"
#include "platform/h2/nghttp2_library.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

namespace qv::h2 {
namespace {

using namespace std::chrono_literals;

// An HTTP/2 peer on loopback, scripted by request path, on a thread of its own:
//   "/echo"           200, the request body back, trailers grpc-status 0 and grpc-message "fine"
//   "/big"            200, 100000 bytes in many DATA frames, trailers grpc-status 0
//   "/trailers-only"  one HEADERS frame that ends the stream, grpc-status 14
//   "/reset"          RST_STREAM with INTERNAL_ERROR
//   anything else     no answer at all
// With `closeOnRequest` it sends only its SETTINGS and closes as soon as a request begins.
class ScriptedPeer {
 public:
  // What arrived on one stream. `resetCode` stays empty until the client sends RST_STREAM.
  struct Seen {
    std::vector<Header> headers;
    std::string body;
    std::optional<std::uint32_t> resetCode;
  };

  // Binds to port 0, so the system picks a free port and getsockname reads it back. The socket
  // listens before the constructor returns, so a test can connect at once, even if the thread has
  // not reached accept.
  explicit ScriptedPeer(bool closeOnRequest = false) : closeOnRequest_(closeOnRequest) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("scripted peer cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // A self-pipe: writing to it wakes the thread out of either poll.
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // Started last, when the descriptors it uses are ready.
    thread_ = std::thread([this] { run(); });
  }

  // The stop byte is not read by the thread, so the pipe stays readable and is seen whether the
  // thread is in run or in serve. The descriptors are closed only after the join, when nobody
  // polls them.
  ~ScriptedPeer() {
    const char b = 1;
    (void)!::write(wakeWrite_, &b, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  std::uint16_t port() const { return port_; }
  // Returns a copy ordered by stream id, so a test can inspect it while the peer's thread goes on
  // recording.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> all;
    for (const auto& [id, s] : streams_) all.push_back(s.seen);
    return all;
  }
  std::optional<std::uint32_t> goawayCode() const {
    std::lock_guard lock(mutex_);
    return goaway_;
  }
  int connections() const { return connections_.load(); }
  // False until a first connection has ended, and false again while another one is served.
  bool connectionClosed() const { return closed_.load(); }

 private:
  // `seen` is the part shown to tests; the rest is the answer being sent, with `offset` counting
  // the reply bytes already handed to nghttp2.
  struct StreamState {
    Seen seen;
    std::string path;
    std::string reply;
    std::size_t offset = 0;
  };

  // Serves one connection at a time; another client would wait in the listen queue until serve
  // returns.
  void run() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before accept, which would block if only the pipe had woken the poll.
      if (fds[1].revents) return;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections_;
      closed_ = false;
      const bool stop = serve(fd);
      ::close(fd);
      closed_ = true;
      if (stop) return;
    }
  }

  // Returns true when the peer itself is asked to stop.
  bool serve(int fd) {
    fd_ = fd;
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &ScriptedPeer::onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cb, &ScriptedPeer::onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &ScriptedPeer::onData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &ScriptedPeer::onFrame);
    nghttp2_session* session = nullptr;
    nghttp2_session_server_new(&session, cb, this);
    nghttp2_session_callbacks_del(cb);
    session_ = session;
    // The server's side of the connection has to begin with SETTINGS. It is only queued here and
    // leaves with the first flush.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    closeNow_ = false;
    bool stop = false;
    // Each round writes everything queued before it waits for input; otherwise both sides could
    // wait for each other. flush returns false on an error or once the session is finished.
    while (flush()) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) {
        stop = true;
        break;
      }
      std::uint8_t buf[16384];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (nghttp2_session_mem_recv(session, buf, static_cast<std::size_t>(n)) < 0) break;
      // Leaves before the next flush, so nothing queued in answer to the request reaches the
      // client.
      if (closeNow_) break;
    }
    nghttp2_session_del(session);
    session_ = nullptr;
    return stop;
  }

  // The accepted socket is blocking, so unlike the client this side needs no output buffer: it
  // loops until each chunk is fully written.
  bool flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      std::size_t off = 0;
      while (off < static_cast<std::size_t>(n)) {
        const ssize_t w = ::send(fd_, data + off, static_cast<std::size_t>(n) - off, MSG_NOSIGNAL);
        if (w <= 0) return false;
        off += static_cast<std::size_t>(w);
      }
    }
    return nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_);
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<ScriptedPeer*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    std::lock_guard lock(self->mutex_);
    // Indexing creates the entry, so seen() lists a stream as soon as its headers begin.
    self->streams_[frame->hd.stream_id];
    if (self->closeOnRequest_) self->closeNow_ = true;
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nl,
                      const std::uint8_t* value, std::size_t vl, std::uint8_t, void* user) {
    auto* self = static_cast<ScriptedPeer*>(user);
    std::lock_guard lock(self->mutex_);
    auto& s = self->streams_[frame->hd.stream_id];
    Header h{std::string(reinterpret_cast<const char*>(name), nl), std::string(reinterpret_cast<const char*>(value), vl)};
    if (h.name == ":path") s.path = h.value;
    s.seen.headers.push_back(std::move(h));
    return 0;
  }

  static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                    void* user) {
    auto* self = static_cast<ScriptedPeer*>(user);
    std::lock_guard lock(self->mutex_);
    self->streams_[id].seen.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  // Called from flush while the session builds DATA frames, so it takes the lock itself; `mutex_`
  // is not recursive and must not be held at that point.
  static ssize_t readReply(nghttp2_session* session, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* self = static_cast<ScriptedPeer*>(user);
    std::lock_guard lock(self->mutex_);
    auto& s = self->streams_[id];
    // At most 4096 bytes a call, so the 100000 bytes of "/big" need at least 25 calls: 24 full
    // ones make 98304, and 1696 bytes remain.
    const std::size_t n = std::min({length, s.reply.size() - s.offset, std::size_t{4096}});
    std::memcpy(buf, s.reply.data() + s.offset, n);
    s.offset += n;
    if (s.offset == s.reply.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      const char* message = s.path == "/echo" ? "fine" : "";
      // The two numbers in each entry are the lengths of name and value; a wrong one would cut the
      // field or read past it. The stream is left open after the last DATA, so that this block can
      // end it.
      nghttp2_nv trailers[] = {
          {(uint8_t*)"grpc-status", (uint8_t*)"0", 11, 1, NGHTTP2_NV_FLAG_NONE},
          {(uint8_t*)"grpc-message", (uint8_t*)message, 12, std::strlen(message), NGHTTP2_NV_FLAG_NONE},
      };
      // "/echo" sends both fields; "/big" sends just the first, grpc-status.
      nghttp2_submit_trailer(session, id, trailers, s.path == "/echo" ? 2 : 1);
    }
    return static_cast<ssize_t>(n);
  }

  static int onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<ScriptedPeer*>(user);
    const std::int32_t id = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      std::lock_guard lock(self->mutex_);
      self->goaway_ = frame->goaway.error_code;
      return 0;
    }
    // Recorded so that a cancel test can see which code the client used.
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      std::lock_guard lock(self->mutex_);
      self->streams_[id].seen.resetCode = frame->rst_stream.error_code;
      return 0;
    }
    // Answers only once the request is complete, so "/echo" has the whole body to return.
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    // The type matters because the same flag bit means ACK on SETTINGS and PING frames.
    if (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) return 0;
    std::string path;
    {
      // The path is copied out and the lock released before the answer is submitted.
      std::lock_guard lock(self->mutex_);
      auto& s = self->streams_[id];
      path = s.path;
      if (path == "/echo") s.reply = s.seen.body;
      if (path == "/big") s.reply = std::string(100000, 'b');
    }
    nghttp2_nv head[] = {
        {(uint8_t*)":status", (uint8_t*)"200", 7, 3, NGHTTP2_NV_FLAG_NONE},
        {(uint8_t*)"content-type", (uint8_t*)"application/grpc", 12, 16, NGHTTP2_NV_FLAG_NONE},
    };
    // A path that matches none of these branches gets no answer, which leaves the client's stream
    // open for the cancel and close tests.
    if (path == "/echo" || path == "/big") {
      nghttp2_data_provider provider{};
      provider.read_callback = &ScriptedPeer::readReply;
      nghttp2_submit_response(session, id, head, 2, &provider);
    } else if (path == "/trailers-only") {
      nghttp2_nv only[] = {
          head[0], head[1],
          {(uint8_t*)"grpc-status", (uint8_t*)"14", 11, 2, NGHTTP2_NV_FLAG_NONE},
          {(uint8_t*)"grpc-message", (uint8_t*)"unavailable", 12, 11, NGHTTP2_NV_FLAG_NONE},
      };
      // Without a data provider nghttp2 puts END_STREAM on this HEADERS frame, so it is the whole
      // answer.
      nghttp2_submit_response(session, id, only, 4, nullptr);
    } else if (path == "/reset") {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
    return 0;
  }

  bool closeOnRequest_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  // Like `fd_` and `session_`, used by the peer's thread alone and so not locked.
  bool closeNow_ = false;
  std::atomic<int> connections_{0};
  std::atomic<bool> closed_{false};
  // Guards `streams_` and `goaway_`, which the peer's thread writes and the tests read.
  mutable std::mutex mutex_;
  std::map<std::int32_t, StreamState> streams_;
  std::optional<std::uint32_t> goaway_;
};

// Runs the main loop until the connection is up, and throws the connect's failure if there is one.
std::shared_ptr<Connection> connectTo(std::uint16_t port) {
  return async::runUntil(Connection::connect({.host = "127.0.0.1", .port = port}));
}

// The body is sent as given; no gRPC length prefix is added here.
Request grpcStyle(std::uint16_t port, std::string path, std::string body) {
  Request r;
  r.authority = "127.0.0.1:" + std::to_string(port);
  r.path = std::move(path);
  r.headers = {{"content-type", "application/grpc"}, {"te", "trailers"}};
  r.body = std::move(body);
  return r;
}

// A loopback port that nothing listens on (bound once, then released).
std::uint16_t closedPort() {
  // This socket is bound but never listens. The port stays closed only as long as no other program
  // takes it after the release, so callers should use it right away.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Runs the future and returns the E it failed with, by value: an exception derived from E is cut
// down to E. Other exception types pass through and fail the test, and so does a future that
// succeeds.
template <class E, class T>
E failureOf(const async::Future<T>& future) {
  try {
    if constexpr (std::is_void_v<T>) {
      async::runUntil(future);
    } else {
      (void)async::runUntil(future);
    }
  } catch (const E& e) {
    return e;
  }
  throw std::runtime_error("the expected failure did not happen");
}

TEST(H2Library, OpensOnFirstUseAndAMissingOneIsAConnectionError) {
  test::expectOnDemandTable<Nghttp2Functions, H2Error>(kNghttp2Library, "H2Error: ", [](const Nghttp2Functions& f) {
    // The loaded table has to hold the very functions this test is linked against.
    EXPECT_EQ(f.nghttp2_session_client_new, &::nghttp2_session_client_new);
    EXPECT_EQ(f.nghttp2_session_terminate_session, &::nghttp2_session_terminate_session);
  });
  // Connecting is where the library is first needed: its failure is a connection's.
  try {
    // A separate library object, so the one shared by the connections is not affected by the
    // failed load.
    Nghttp2Library("libqv-no-such-nghttp2.so.14").functions();
    ADD_FAILURE() << "a library that cannot be opened";
  } catch (const H2Error& e) {
    EXPECT_EQ(e.kind(), H2Error::Kind::connection);
  }
}

TEST(H2Connection, SendsPseudoHeadersThenHeadersInOrderAndReadsBodyAndTrailers) {
  ScriptedPeer peer;
  auto conn = connectTo(peer.port());
  // The length is given because the text contains zero bytes, which would end an ordinary C string
  // at once. It also shows that the body travels as raw bytes.
  const std::string body("\x00\x00\x00\x00\x02\x0a\x00", 7);
  Request request = grpcStyle(peer.port(), "/echo", body);
  // One field is added at the end and one at the front, so that sorting or regrouping the headers
  // would show in the comparison below.
  request.headers.push_back({"x-later", "1"});
  request.headers.insert(request.headers.begin(), {"x-first", "0"});
  const Response response = async::runUntil(conn->send(request));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, body);
  // ":status" goes to `status` and must not appear among the fields.
  EXPECT_EQ(response.headers, (std::vector<Header>{{"content-type", "application/grpc"}}));
  EXPECT_EQ(response.trailers, (std::vector<Header>{{"grpc-status", "0"}, {"grpc-message", "fine"}}));

  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<Header> expected = {
      {":method", "POST"},   {":scheme", "http"},
      {":authority", "127.0.0.1:" + std::to_string(peer.port())},
      {":path", "/echo"},    {"x-first", "0"},
      {"content-type", "application/grpc"},
      {"te", "trailers"},    {"x-later", "1"},
  };
  EXPECT_EQ(seen[0].headers, expected);
  EXPECT_EQ(seen[0].body, body);
}

TEST(H2Connection, KeepsOneConnectionAcrossCallsAndReadsLongBodies) {
  ScriptedPeer peer;
  auto conn = connectTo(peer.port());
  auto first = conn->send(grpcStyle(peer.port(), "/echo", "one"));
  // Sent before the first answer is read, so two streams share the connection.
  auto second = conn->send(grpcStyle(peer.port(), "/big", ""));
  // send registers its stream before it returns, and the main loop has not run in between, so
  // neither can have finished yet.
  EXPECT_EQ(conn->openStreams(), 2u);
  EXPECT_EQ(async::runUntil(first).body, "one");
  const Response big = async::runUntil(second);
  // More than HTTP/2's initial window of 65535 bytes, so the body arrives whole only if the client
  // keeps giving window back to the peer.
  EXPECT_EQ(big.body, std::string(100000, 'b'));
  EXPECT_EQ(big.trailers, (std::vector<Header>{{"grpc-status", "0"}}));
  EXPECT_TRUE(conn->isOpen());
  EXPECT_EQ(async::runUntil(conn->send(grpcStyle(peer.port(), "/echo", "three"))).body, "three");
  // The third call came after the first two had ended and still used the same socket.
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(conn->openStreams(), 0u);
}

// The first block both opens and ends the response. It carries the final status itself, so its
// fields count as headers even though they include grpc-status.
TEST(H2Connection, TrailersOnlyAnswerLandsInHeaders) {
  ScriptedPeer peer;
  auto conn = connectTo(peer.port());
  const Response r = async::runUntil(conn->send(grpcStyle(peer.port(), "/trailers-only", "")));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(r.trailers.empty());
  EXPECT_EQ(r.headers, (std::vector<Header>{{"content-type", "application/grpc"},
                                            {"grpc-status", "14"},
                                            {"grpc-message", "unavailable"}}));
}

// A reset carries the peer's code to the one caller concerned, and the session goes on to serve
// the next request.
TEST(H2Connection, PeerResetFailsOnlyThatStream) {
  ScriptedPeer peer;
  auto conn = connectTo(peer.port());
  const auto error = failureOf<H2Error>(conn->send(grpcStyle(peer.port(), "/reset", "")));
  EXPECT_EQ(error.kind(), H2Error::Kind::stream);
  EXPECT_EQ(error.errorCode(), static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
  EXPECT_TRUE(conn->isOpen());
  EXPECT_EQ(async::runUntil(conn->send(grpcStyle(peer.port(), "/echo", "after"))).body, "after");
}

TEST(H2Connection, CancelResetsTheStreamWithCancel) {
  ScriptedPeer peer;
  auto conn = connectTo(peer.port());
  async::CancelToken token;
  auto pending = conn->send(grpcStyle(peer.port(), "/silent", "x"), token);
  // Waits until the peer holds the complete request, so the cancel hits a stream it already knows.
  // The size is checked first, which makes the index valid.
  ASSERT_TRUE(test::pumpUntil([&] { return peer.seen().size() == 1 && peer.seen()[0].body == "x"; }));
  token.cancel("no longer wanted");
  (void)failureOf<async::CancelledError>(pending);
  // The caller's future fails at once, but the RST_STREAM still has to cross the socket and be
  // read by the other thread.
  ASSERT_TRUE(test::pumpUntil([&] { return peer.seen()[0].resetCode.has_value(); }));
  EXPECT_EQ(*peer.seen()[0].resetCode, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
  // The client drops its entry when the session closes the stream, not at the moment of the
  // cancel.
  ASSERT_TRUE(test::pumpUntil([&] { return conn->openStreams() == 0; }));
  EXPECT_TRUE(conn->isOpen());
}

TEST(H2Connection, CloseSaysGoawayWithoutErrorAndFailsWhatIsOpen) {
  ScriptedPeer peer;
  auto conn = connectTo(peer.port());
  auto pending = conn->send(grpcStyle(peer.port(), "/silent", ""));
  // No answer comes for this path, so the stream is still open when close is called.
  ASSERT_TRUE(test::pumpUntil([&] { return peer.seen().size() == 1; }));
  async::runUntil(conn->close());
  EXPECT_FALSE(conn->isOpen());
  const auto error = failureOf<H2Error>(pending);
  // Of kind connection because close ended the stream, not a reset from the peer.
  EXPECT_EQ(error.kind(), H2Error::Kind::connection);
  // close finishes when the GOAWAY is written to the socket, which may be before the peer has read
  // it.
  ASSERT_TRUE(test::pumpUntil([&] { return peer.goawayCode().has_value(); }));
  EXPECT_EQ(*peer.goawayCode(), static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  // A closed connection refuses new streams instead of hanging them.
  (void)failureOf<H2Error>(conn->send(grpcStyle(peer.port(), "/echo", "")));
  async::runUntil(conn->close());  // a second close is harmless
}

// The code must come through unchanged, since callers such as a retry loop tell "not listening
// yet" from other errors by it.
TEST(H2Connection, RefusedConnectIsASocketErrorWithItsCode) {
  const auto error = failureOf<SocketError>(Connection::connect({.host = "127.0.0.1", .port = closedPort()}));
  EXPECT_EQ(error.code(), ECONNREFUSED);
  EXPECT_NE(std::string(error.what()).find("127.0.0.1"), std::string::npos);
}

TEST(H2Connection, ConnectThatNeverCompletesTimesOut) {
  test::UnansweredListener blackHole;
  // The connect to this port has to stay pending, so that only the timer can end it.
  async::TestClock clock;
  auto pending = Connection::connect({.host = "127.0.0.1", .port = blackHole.port(), .connectTimeout = 800ms}, clock);
  async::runPending();
  EXPECT_FALSE(pending.isReady());
  // Checks the limit from both sides: still pending at 799 ms, failed at 799 + 1 = 800 ms. The
  // test clock makes this exact without real waiting.
  clock.advance(799ms);
  EXPECT_FALSE(pending.isReady());
  clock.advance(1ms);
  (void)failureOf<async::TimeoutError>(pending);
}

TEST(H2Connection, HostMustBeAnAddressLiteral) {
  (void)failureOf<std::invalid_argument>(Connection::connect({.host = "example.invalid", .port = 1}));
}

// The peer closes as soon as the request's headers begin, so the call can end in two ways,
// depending on timing: the client reads an orderly end of the connection, or a read or write meets
// a reset. Both are accepted, as long as the call fails and the connection no longer counts as
// open.
TEST(H2Connection, PeerThatClosesMidStreamFailsTheCallCleanly) {
  ScriptedPeer peer(/*closeOnRequest=*/true);
  auto conn = connectTo(peer.port());
  auto pending = conn->send(grpcStyle(peer.port(), "/echo", "x"));
  std::exception_ptr failure;
  try {
    (void)async::runUntil(pending);
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const H2Error& e) {
    EXPECT_EQ(e.kind(), H2Error::Kind::transport);
  } catch (const SocketError& e) {
    // ECONNRESET can come from a read or a write, EPIPE from a write to a connection already shut.
    EXPECT_TRUE(e.code() == ECONNRESET || e.code() == EPIPE) << e.what();
  }
  EXPECT_FALSE(conn->isOpen());
  // The failure is sticky: later calls fail at once with it.
  EXPECT_TRUE(conn->send(grpcStyle(peer.port(), "/echo", "")).error() != nullptr);
}

}  // namespace
}  // namespace qv::h2
