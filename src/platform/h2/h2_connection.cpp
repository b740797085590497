/*
 * Runs HTTP/2 client streams over one non-blocking TCP socket, with nghttp2 doing the framing and
 * GLib main-loop watches driving the I/O. connect opens the socket, waits until it is writable if
 * the connect is still in progress, and then startSession creates the session and sends its first
 * bytes. After that, send submits a stream and pumps the session's output, while onReadable feeds
 * received bytes to the session, whose callbacks fill the matching entry in `streams` and settle
 * it on close. A broken or closed connection ends in fail, which closes the socket once and fails
 * the streams still open. Watches and timers hold weak references, so they do not keep Impl alive.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "platform/async/errors.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/h2/h2.h"
#include "platform/h2/nghttp2_library.h"

namespace qv::h2 {

// One function table serves the whole process. The static is built on the first call, and C++
// makes that initialization thread-safe.
Nghttp2Library& clientNghttp2() {
  static Nghttp2Library library(kNghttp2Library);
  return library;
}

namespace {

// Only once a session exists, or on the way to making one: the library is open by then.
const Nghttp2Functions& ng() { return clientNghttp2().functions(); }

// The cast truncates, so a fraction of a millisecond is dropped from the text.
std::string milliseconds(async::Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::string nghttp2Text(int code) { return ng().nghttp2_strerror(code); }

}  // namespace

SocketError::SocketError(int code, std::string message)
    : std::runtime_error("SocketError: " + message + ": " + g_strerror(code) + " (errno " + std::to_string(code) +
                         ")"),
      code_(code),
      message_(std::move(message)) {}

std::string SocketError::osMessage() const { return g_strerror(code_); }

H2Error::H2Error(Kind kind, std::string detail, std::uint32_t errorCode)
    : std::runtime_error("H2Error: " + detail), kind_(kind), errorCode_(errorCode) {}

// Must be owned by a shared_ptr, because watches, timers and cancel handlers start from
// weak_from_this(). The nghttp2 session holds the raw `this` as its user pointer, which is why the
// destructor deletes the session itself.
struct Connection::Impl : std::enable_shared_from_this<Impl> {
  // Lives from a successful submit until the session closes the stream or the connection fails. A
  // cancelled stream therefore still has its entry for a while.
  struct Stream {
    async::Completer<Response> done;
    Response response;
    std::string body;  // the request body still to send
    // How much of `body` the session has already taken; it never exceeds body.size(), so the
    // subtraction in readBody cannot wrap.
    std::size_t bodyOffset = 0;
    bool finalStatus = false;     // a final (non-1xx) ":status" arrived
    bool trailerBlock = false;    // the header block being read is the trailers
    bool remoteEnded = false;     // the peer ended its side
    async::Subscription onCancel;
  };

  async::Clock* clock;
  // Used in error texts only: "host:port", with brackets around an IPv6 host.
  std::string peer;
  // Owned here. It is -1 before the socket exists and again after fail has closed it.
  int fd = -1;
  nghttp2_session* session = nullptr;
  // GLib source ids, where 0 means no watch is installed.
  guint readWatch = 0;
  guint writeWatch = 0;
  // Bytes the session has serialized but the socket has not fully accepted. The first `outOffset`
  // bytes are already sent; new output goes to the end, so the order on the wire is kept.
  std::string out;
  std::size_t outOffset = 0;
  // Final once set: fail sets it, and nothing clears it.
  bool broken = false;
  bool goawayReceived = false;
  bool closing = false;
  bool disposing = false;
  std::exception_ptr failure;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams;

  // Connecting.
  std::optional<async::Completer<void>> connected;
  async::Timer connectTimer;

  // Closing.
  async::Completer<void> closeDone;
  // Kept apart from `closing`, which the Connection destructor also sets: `closeDone` is completed
  // by fail only when close() was really called.
  bool closeStarted = false;
  async::Timer closeTimer;

  Impl(async::Clock& c, std::string p) : clock(&c), peer(std::move(p)) {}

  // The sources go before the descriptor they watch. After an earlier fail the ids are 0 and `fd`
  // is -1, so only the session is left to free.
  ~Impl() {
    disposing = true;
    removeWatch(readWatch);
    removeWatch(writeWatch);
    if (session) ng().nghttp2_session_del(session);
    if (fd >= 0) ::close(fd);
  }

  // Takes the id by reference and zeroes it, so a second call does nothing.
  static void removeWatch(guint& id) {
    if (id != 0) g_source_remove(id);
    id = 0;
  }

  using WatchHandler = bool (Impl::*)();

  // Calls `handler` whenever the descriptor meets `condition`, hangs up or has an error, and keeps
  // the source while the handler returns true. A handler that returns false must leave its id at
  // 0, or a later removeWatch would name a source that is gone.
  guint addWatch(GIOCondition condition, WatchHandler handler) {
    struct Data {
      std::weak_ptr<Impl> self;
      WatchHandler handler;
    };
    // Owned by the GLib source; the destroy callback passed below frees it however the source
    // ends.
    auto* data = new Data{weak_from_this(), handler};
    return g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer p) -> gboolean {
          auto* d = static_cast<Data*>(p);
          auto self = d->self.lock();
          if (!self) return G_SOURCE_REMOVE;
          // The locked `self` keeps Impl alive through the handler, even if the last outside
          // reference goes away during it.
          return ((*self).*(d->handler))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        data, [](gpointer p) { delete static_cast<Data*>(p); });
  }

  // ---- connecting ----

  async::Future<void> waitConnected(async::Duration limit) {
    // The timer and the watch race for this completer. Whichever runs first moves it out and
    // resets the optional, so the future is settled once and the loser finds nothing to do.
    connected.emplace();
    auto result = connected->future();
    connectTimer = async::Timer::oneShot(
        limit,
        [weak = weak_from_this(), limit] {
          auto self = weak.lock();
          if (!self || !self->connected) return;
          removeWatch(self->writeWatch);
          auto c = std::move(*self->connected);
          self->connected.reset();
          c.completeError(async::TimeoutError("connect to " + self->peer + " within " + milliseconds(limit)));
        },
        *clock);
    writeWatch = addWatch(G_IO_OUT, &Impl::onConnectReady);
    return result;
  }

  bool onConnectReady() {
    // Returning false below removes this source, so the id is forgotten first.
    writeWatch = 0;
    connectTimer.cancel();
    if (!connected) return false;
    auto c = std::move(*connected);
    connected.reset();
    int error = 0;
    socklen_t len = sizeof error;
    // Being writable only says that the attempt is over. SO_ERROR holds its result: 0 for a
    // connection, otherwise an errno value such as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
      c.completeError(SocketError(error, "connect to " + peer));
    } else {
      c.complete();
    }
    return false;
  }

  // Needs a connected socket. It throws on failure, and that exception becomes the failure of the
  // connect future.
  void startSession() {
    nghttp2_session_callbacks* callbacks = nullptr;
    ng().nghttp2_session_callbacks_new(&callbacks);
    ng().nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Impl::onBeginHeaders);
    ng().nghttp2_session_callbacks_set_on_header_callback(callbacks, &Impl::onHeader);
    ng().nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Impl::onDataChunk);
    ng().nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Impl::onFrame);
    ng().nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Impl::onStreamClose);
    const int rv = ng().nghttp2_session_client_new(&session, callbacks, this);
    // The session keeps its own copy of the callback table, so this one can go at once.
    ng().nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) throw H2Error(H2Error::Kind::connection, "cannot start a session: " + nghttp2Text(rv));
    // The preface goes out with the first send; the settings stay the library's defaults.
    ng().nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    readWatch = addWatch(G_IO_IN, &Impl::onReadable);
    pump();
    // pump reports trouble through fail and does not throw; without this check connect would hand
    // out a connection that is already broken.
    if (broken) std::rethrow_exception(failure);
  }

  // ---- I/O ----

  void fail(std::exception_ptr error) {
    // The first failure wins; a later one neither replaces `failure` nor completes anything again.
    if (broken) return;
    broken = true;
    failure = error;
    // Remove the watches before closing, since the system may give the same descriptor number to
    // another socket.
    removeWatch(readWatch);
    removeWatch(writeWatch);
    if (fd >= 0) ::close(fd);
    fd = -1;
    closeTimer.cancel();
    // The map is emptied before any completer runs, so code that reacts to a failure sees no open
    // streams and cannot disturb this loop.
    auto failed = std::move(streams);
    streams.clear();
    for (auto& [id, stream] : failed) stream->done.completeError(error);
    // A close in progress succeeds whatever ended the connection, which is how close() keeps its
    // promise not to fail.
    if (closeStarted) closeDone.complete();
  }

  template <class E>
  void fail(E error) {
    fail(std::make_exception_ptr(std::move(error)));
  }

  // Moves what the session wants to say into the socket.
  void pump() {
    if (broken || !session) return;
    for (;;) {
      const std::uint8_t* data = nullptr;
      // The returned memory is valid only until the next nghttp2_session_mem_send call, hence the
      // copy into `out`. A result of 0 means the session has nothing more to say for now.
      const ssize_t n = ng().nghttp2_session_mem_send(session, &data);
      if (n < 0) return fail(H2Error(H2Error::Kind::connection, nghttp2Text(static_cast<int>(n))));
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    writeOut();
  }

  void writeOut() {
    while (!broken && outOffset < out.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // could end the process.
      const ssize_t n = ::send(fd, out.data() + outOffset, out.size() - outOffset, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // The socket buffer is full. If 12000 of 20000 bytes went out, `outOffset` is 12000 and
          // onWritable resumes there.
          if (writeWatch == 0) writeWatch = addWatch(G_IO_OUT, &Impl::onWritable);
          return;
        }
        return fail(SocketError(errno, "write to " + peer));
      }
      outOffset += static_cast<std::size_t>(n);
    }
    if (broken) return;
    out.clear();
    outOffset = 0;
    // An idle socket is nearly always writable, so a watch left in place would wake the main loop
    // again and again.
    removeWatch(writeWatch);
    if (!ng().nghttp2_session_want_write(session) && (closing || !ng().nghttp2_session_want_read(session))) {
      // Either our GOAWAY is out, or the peer's GOAWAY left nothing to wait for.
      fail(H2Error(H2Error::Kind::connection, closing ? "the connection was closed" : "the peer ended the session"));
    }
  }

  bool onWritable() {
    auto keep = shared_from_this();
    writeOut();
    // writeOut removes this watch itself once the buffer is out (or the connection broke).
    return writeWatch != 0;
  }

  // Reads until the socket would block, then pumps once, so that replies the session queued
  // meanwhile, such as acknowledgements and window updates, are sent together.
  bool onReadable() {
    auto keep = shared_from_this();
    std::uint8_t buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        // The session callbacks below run inside this call. Frames may be split across reads at
        // any byte; the session remembers where it stopped.
        const ssize_t used = ng().nghttp2_session_mem_recv(session, buffer, static_cast<std::size_t>(n));
        if (used < 0) {
          fail(H2Error(H2Error::Kind::connection, nghttp2Text(static_cast<int>(used))));
          break;
        }
        if (broken) break;
        continue;
      }
      if (n == 0) {
        // If this write already breaks the connection, that error stays and the fail on the next
        // line does nothing.
        pump();
        fail(H2Error(H2Error::Kind::transport, "the peer closed the connection to " + peer));
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pump();
        break;
      }
      fail(SocketError(errno, "read from " + peer));
      break;
    }
    if (broken) {
      readWatch = 0;
      return false;
    }
    return true;
  }

  // ---- session callbacks ----

  Stream* find(std::int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->disposing || frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (Stream* s = self->find(frame->hd.stream_id)) {
      // nghttp2 also uses this category for the final response after a 1xx one, so the category
      // alone is not enough. For 103, then 200, then trailers, only the third block arrives with
      // `finalStatus` set and counts as trailers.
      s->trailerBlock = frame->headers.cat == NGHTTP2_HCAT_HEADERS && s->finalStatus;
    }
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLen,
                      const std::uint8_t* value, std::size_t valueLen, std::uint8_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->disposing || frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* s = self->find(frame->hd.stream_id);
    if (!s) return 0;
    std::string n(reinterpret_cast<const char*>(name), nameLen);
    std::string v(reinterpret_cast<const char*>(value), valueLen);
    if (n == ":status") {
      s->response.status = std::atoi(v.c_str());
      s->trailerBlock = false;
      if (s->response.status >= 200) s->finalStatus = true;
      return 0;
    }
    (s->trailerBlock ? s->response.trailers : s->response.headers).push_back({std::move(n), std::move(v)});
    return 0;
  }

  static int onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                         void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->disposing) return 0;
    if (Stream* s = self->find(id)) s->response.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->disposing) return 0;
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      // Only new streams are refused from here on; those already open may still finish.
      self->goawayReceived = true;
      return 0;
    }
    if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      if (Stream* s = self->find(frame->hd.stream_id)) s->remoteEnded = true;
    }
    return 0;
  }

  static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->disposing) return 0;
    auto it = self->streams.find(id);
    if (it == self->streams.end()) return 0;
    // Taken out of the map before it is settled, so openStreams() no longer counts it when the
    // caller learns the result.
    std::unique_ptr<Stream> s = std::move(it->second);
    self->streams.erase(it);
    // NO_ERROR alone does not prove a whole response: a peer can reset a stream with that code
    // before ending it. Such a stream fails instead of returning a cut-off body.
    if (errorCode == NGHTTP2_NO_ERROR && s->remoteEnded) {
      s->done.complete(std::move(s->response));
    } else if (errorCode == NGHTTP2_NO_ERROR) {
      s->done.completeError(H2Error(H2Error::Kind::stream, "stream " + std::to_string(id) + " closed before it ended"));
    } else {
      s->done.completeError(H2Error(H2Error::Kind::stream,
                                    "stream " + std::to_string(id) + " reset: " + ng().nghttp2_http2_strerror(errorCode),
                                    errorCode));
    }
    return 0;
  }

  static ssize_t readBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer, std::size_t length,
                          std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* self = static_cast<Impl*>(user);
    Stream* s = self->find(id);
    // This code makes nghttp2 reset the one stream and leaves the session running.
    if (!s) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // With a 20000-byte body and room for 16384 each time, the first call copies 16384 bytes and
    // the second 3616 with the end flag. An empty body copies nothing and ends at once.
    const std::size_t n = std::min(length, s->body.size() - s->bodyOffset);
    if (n > 0) std::memcpy(buffer, s->body.data() + s->bodyOffset, n);
    s->bodyOffset += n;
    if (s->bodyOffset == s->body.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // Frees the sent body now, since the response may take long to arrive.
      s->body.clear();
      s->body.shrink_to_fit();
      s->bodyOffset = 0;
    }
    return static_cast<ssize_t>(n);
  }

  // ---- requests ----

  bool usable() const {
    if (broken || closing || goawayReceived || !session) return false;
    if (!ng().nghttp2_session_want_read(session) && !ng().nghttp2_session_want_write(session)) return false;
    const std::uint32_t limit =
        ng().nghttp2_session_get_remote_settings(session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
    // With a limit of 100, a send is accepted at 99 open streams and refused at 100. Cancelled
    // streams count until the session has closed them.
    return streams.size() < limit;
  }

  // Reports its own refusals as failed futures. A cancelled token is checked first, then the
  // stored failure of a broken connection, then whether a new stream is allowed.
  async::Future<Response> send(Request request, async::CancelToken token) {
    if (token.isCancelled()) return async::makeFailed<Response>(async::CancelledError(token.reason()));
    if (broken && failure) return async::makeFailed<Response>(failure);
    if (!usable()) return async::makeFailed<Response>(H2Error(H2Error::Kind::connection, "the connection is not open"));

    std::vector<Header> fields;
    fields.reserve(request.headers.size() + 4);
    fields.push_back({":method", request.method});
    fields.push_back({":scheme", request.scheme});
    fields.push_back({":authority", request.authority});
    fields.push_back({":path", request.path});
    for (auto& h : request.headers) fields.push_back(std::move(h));
    // Holds raw pointers into `fields`, so it is built only after `fields` has stopped growing.
    // nghttp2 copies names and values during the submit, so both vectors may die with this call.
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (auto& f : fields) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(f.name.data()), reinterpret_cast<std::uint8_t*>(f.value.data()),
                     f.name.size(), f.value.size(), NGHTTP2_NV_FLAG_NONE});
    }

    auto stream = std::make_unique<Stream>();
    stream->body = std::move(request.body);
    nghttp2_data_provider provider{};
    provider.read_callback = &Impl::readBody;
    // Only queues the request. readBody looks its stream up by id during pump, so the entry must
    // be in the map before that.
    const std::int32_t id = ng().nghttp2_submit_request(session, nullptr, nva.data(), nva.size(), &provider, nullptr);
    if (id < 0) return async::makeFailed<Response>(H2Error(H2Error::Kind::connection, nghttp2Text(id)));
    auto result = stream->done.future();
    Stream* raw = stream.get();
    streams.emplace(id, std::move(stream));
    // Captures the id, not the Stream: a cancel that comes after the stream has ended finds no
    // entry and does nothing.
    raw->onCancel = token.onCancel([weak = weak_from_this(), id, token] {
      if (auto self = weak.lock()) self->cancelStream(id, token.reason());
    });
    pump();
    return result;
  }

  // Settles the caller's future before the reset, so the caller sees CancelledError and not the
  // H2Error that onStreamClose reports for a reset stream.
  void cancelStream(std::int32_t id, const std::string& reason) {
    Stream* s = find(id);
    if (!s || broken) return;
    // The entry stays until the session closes the stream, so its body is never read freed.
    s->done.completeError(async::CancelledError(reason));
    ng().nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    pump();
  }

  // Later calls share the first call's future, and their `wait` is ignored.
  async::Future<void> close(async::Duration wait) {
    if (closeStarted) return closeDone.future();
    closeStarted = true;
    closing = true;
    auto result = closeDone.future();
    if (broken || !session) {
      closeDone.complete();
      return result;
    }
    // Queues the GOAWAY. Once it is written the session wants no more output, and writeOut then
    // calls fail, which completes `closeDone` and cancels the timer.
    ng().nghttp2_session_terminate_session(session, NGHTTP2_NO_ERROR);
    // Covers a peer that stops reading, so that the GOAWAY stays stuck in `out`.
    closeTimer = async::Timer::oneShot(
        wait,
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) {
            self->fail(H2Error(H2Error::Kind::connection, "the connection was closed"));
          }
        },
        *clock);
    auto keep = shared_from_this();
    pump();
    return result;
  }
};

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the socket without a GOAWAY. It calls fail itself, not leaving it to ~Impl, because a
// running handler may still hold a reference to Impl while open streams need their answer now.
Connection::~Connection() {
  impl_->closing = true;
  impl_->fail(H2Error(H2Error::Kind::transport, "the connection was dropped"));
}

// A coroutine, so the throws below become failures of the returned future. `options` is taken by
// value to survive the suspension; `clock` is kept by address and must outlive the connection.
async::Future<std::shared_ptr<Connection>> Connection::connect(ConnectOptions options, async::Clock& clock) {
  // Before any socket: a missing library fails the connect as a whole.
  clientNghttp2().functions();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only, so getaddrinfo does no name lookup that could block the main loop.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options.port);
  if (::getaddrinfo(options.host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    throw std::invalid_argument("not an address literal: " + options.host);
  }
  sockaddr_storage address{};
  const socklen_t addressLen = found->ai_addrlen;
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  const int family = found->ai_family;
  ::freeaddrinfo(found);

  const bool v6 = family == AF_INET6;
  const std::string peer = (v6 ? "[" + options.host + "]" : options.host) + ":" + service;
  auto impl = std::make_shared<Impl>(clock, peer);
  // Stored in `impl` at once, so each throw below closes the socket through ~Impl.
  impl->fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) throw SocketError(errno, "socket for " + peer);
  const int one = 1;
  // Without this, small frames could be held back until earlier data is acknowledged.
  if (::setsockopt(impl->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    throw SocketError(errno, "TCP_NODELAY on " + peer);
  }
  if (::connect(impl->fd, reinterpret_cast<const sockaddr*>(&address), addressLen) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect. An immediate success skips the
    // wait.
    if (errno != EINPROGRESS) throw SocketError(errno, "connect to " + peer);
    auto connected = impl->waitConnected(options.connectTimeout);
    co_await std::move(connected);
  }
  impl->startSession();
  // The constructor is private, which rules out make_shared.
  co_return std::shared_ptr<Connection>(new Connection(impl));
}

bool Connection::isOpen() const { return impl_->usable(); }

std::size_t Connection::openStreams() const { return impl_->streams.size(); }

async::Future<Response> Connection::send(Request request, async::CancelToken token) {
  return impl_->send(std::move(request), std::move(token));
}

async::Future<void> Connection::close(async::Duration wait) { return impl_->close(wait); }

}  // namespace qv::h2
