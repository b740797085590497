/*
 * Speaks the server side of cleartext HTTP/2 through nghttp2 on sockets that are already
 * connected, and hands complete requests to a callback. The caller runs the loop: it polls
 * pollEntries, passes ready indexes to onReadable and removes finished connections with
 * dropClosed. The nghttp2 callbacks gather requests in the connection's stream map, and respond
 * puts the answer there for readBodyCb to pull. Errors merely set the closing flag; sessions and
 * sockets are released in dropClosed, so a connection is not freed underneath a running nghttp2
 * call.
 */
#include "support/h2c_server_core.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

namespace qv::test {

// nghttp2 keeps this object's address as user data, so it lives behind a unique_ptr and stays put
// when the vector grows.
struct H2cServerCore::Connection {
  struct Stream {
    H2cRequest request;
    // Stays true while the answer is pending, so later reads do not hand the same request over
    // again.
    bool handedOver = false;
    std::string body;
    std::size_t sent = 0;
    H2cFields trailers;
    bool closeAfterBody = false;
  };
  // Counted up and not reused, unlike a descriptor, so a late StreamRef cannot reach a newer
  // connection.
  std::uint64_t id = 0;
  int fd = -1;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, Stream> streams;
  bool closing = false;
};

namespace {

using Connection = H2cServerCore::Connection;

// Points into the pair's strings without copying; they must live until the submit call, where
// nghttp2 makes its own copies.
nghttp2_nv field(const std::pair<std::string, std::string>& f) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(f.first.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(f.second.data())), f.first.size(), f.second.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::vector<nghttp2_nv> fieldsOf(const H2cFields& fields) {
  std::vector<nghttp2_nv> out;
  for (const auto& f : fields) out.push_back(field(f));
  return out;
}

ssize_t sendCb(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  auto* conn = static_cast<Connection*>(user);
  std::size_t done = 0;
  while (done < length) {
    // A send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error instead of a SIGPIPE that would end the test program.
    const auto n = ::send(conn->fd, data + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(length);
}

int beginHeadersCb(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  // Request trailers arrive as HEADERS of another category: they open no new entry, and headerCb
  // appends them to the same request.
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    static_cast<Connection*>(user)->streams[frame->hd.stream_id];
  }
  return 0;
}

int headerCb(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen, const uint8_t* value,
             size_t valuelen, uint8_t, void* user) {
  auto* conn = static_cast<Connection*>(user);
  auto it = conn->streams.find(frame->hd.stream_id);
  if (it != conn->streams.end()) {
    it->second.request.headers.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                                            std::string(reinterpret_cast<const char*>(value), valuelen));
  }
  return 0;
}

int dataChunkCb(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t len, void* user) {
  auto* conn = static_cast<Connection*>(user);
  auto it = conn->streams.find(stream);
  if (it != conn->streams.end()) it->second.request.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int streamCloseCb(nghttp2_session*, int32_t stream, uint32_t, void* user) {
  // From here on a respond to this stream finds nothing and does nothing.
  static_cast<Connection*>(user)->streams.erase(stream);
  return 0;
}

ssize_t readBodyCb(nghttp2_session* session, int32_t stream, uint8_t* buf, size_t length, uint32_t* flags,
                   nghttp2_data_source*, void* user) {
  auto* conn = static_cast<Connection*>(user);
  auto it = conn->streams.find(stream);
  // This error resets the one stream and leaves the connection usable.
  if (it == conn->streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  auto& s = it->second;
  // A 20000-byte body with a length of 16384 goes out as 16384 and then 3616 bytes. An empty body
  // reaches its end on the first call with n = 0.
  const std::size_t n = std::min(length, s.body.size() - s.sent);
  std::memcpy(buf, s.body.data() + s.sent, n);
  s.sent += n;
  if (s.sent == s.body.size()) {
    // The stream ends with the trailers, or never: a connection closed after the body.
    *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
    if (s.closeAfterBody) {
      // The bytes just copied still go out; dropClosed closes the socket afterwards.
      conn->closing = true;
    } else {
      const auto trailers = fieldsOf(s.trailers);
      nghttp2_submit_trailer(session, stream, trailers.data(), trailers.size());
    }
  }
  return static_cast<ssize_t>(n);
}

}  // namespace

H2cServerCore::H2cServerCore(OnRequest onRequest) : onRequest_(std::move(onRequest)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, sendCb);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, beginHeadersCb);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, headerCb);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, dataChunkCb);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, streamCloseCb);
  callbacks_ = callbacks;
}

H2cServerCore::~H2cServerCore() {
  // The connections go before the callbacks object that their sessions were created from.
  dropAll();
  nghttp2_session_callbacks_del(static_cast<nghttp2_session_callbacks*>(callbacks_));
}

// Takes over fd, which dropClosed closes.
void H2cServerCore::accept(int fd) {
  auto c = std::make_unique<Connection>();
  c->id = nextId_++;
  c->fd = fd;
  // One frame goes out per send: without this the second frame of every reply waits for the
  // peer's delayed acknowledgement (about 40 ms), which a real core does not make its clients pay.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  nghttp2_session_server_new(&c->session, static_cast<nghttp2_session_callbacks*>(callbacks_), c.get());
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  // HTTP/2 requires SETTINGS as the server's first frame, so it is sent before any request is
  // read.
  nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings, 1);
  nghttp2_session_send(c->session);
  connections_.push_back(std::move(c));
}

std::vector<pollfd> H2cServerCore::pollEntries() const {
  std::vector<pollfd> out;
  // Entry i belongs to connections_[i], closing ones included; the indexes hold until dropClosed
  // removes something.
  for (const auto& c : connections_) out.push_back({c->fd, POLLIN, 0});
  return out;
}

void H2cServerCore::onReadable(std::size_t index) {
  if (index >= connections_.size()) return;
  Connection& c = *connections_[index];
  if (c.closing) return;
  char buf[16384];
  const auto n = ::recv(c.fd, buf, sizeof buf, 0);
  // 0 means the peer closed and a negative n an error; testing that first keeps a negative n out
  // of the size_t cast.
  if (n <= 0 || nghttp2_session_mem_recv(c.session, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n)) < 0) {
    c.closing = true;
    return;
  }
  // A request is handed over once the client's side of its stream has ended.
  std::vector<std::pair<std::int32_t, H2cRequest>> complete;
  // Collected before the callbacks run: a respond inside one can finish a stream and erase it from
  // the map being walked.
  for (auto& [id, s] : c.streams) {
    if (!s.handedOver && nghttp2_session_get_stream_remote_close(c.session, id) == 1) {
      s.handedOver = true;
      complete.emplace_back(id, s.request);
    }
  }
  const auto id = c.id;
  for (auto& [stream, request] : complete) {
    onRequest_(StreamRef{id, stream}, std::move(request));
    // The callback may have dropped the connection, so c is looked up by the saved id before it is
    // used again.
    Connection* still = find(id);
    if (!still || still->closing) return;
  }
  // Also sends what nghttp2 queued while reading, such as SETTINGS and PING acknowledgements, even
  // when no request was complete.
  if (nghttp2_session_send(c.session) != 0) c.closing = true;
}

void H2cServerCore::respond(StreamRef at, const H2cResponse& response) {
  Connection* c = find(at.connection);
  if (!c || c->closing) return;
  auto it = c->streams.find(at.stream);
  if (it == c->streams.end()) return;  // the client reset it meanwhile
  const auto headers = fieldsOf(response.headers);
  if (!response.body) {
    // Without a data provider the header block ends the stream, so trailers and closeAfterBody
    // have no effect here.
    nghttp2_submit_response(c->session, at.stream, headers.data(), headers.size(), nullptr);
  } else {
    // Copied into the stream because nghttp2 may pull the body long after response is gone.
    it->second.body = *response.body;
    it->second.sent = 0;
    it->second.trailers = response.trailers;
    it->second.closeAfterBody = response.closeAfterBody;
    nghttp2_data_provider provider{};
    provider.read_callback = readBodyCb;
    nghttp2_submit_response(c->session, at.stream, headers.data(), headers.size(), &provider);
  }
  // Sends as much as flow control allows. With the default window of 65535 bytes, a 100000-byte
  // body pauses there and continues from onReadable once the client has enlarged the window.
  if (nghttp2_session_send(c->session) != 0) c->closing = true;
}

void H2cServerCore::closeConnection(std::uint64_t connection) {
  if (Connection* c = find(connection)) c->closing = true;
}

void H2cServerCore::dropClosed() {
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
    if (!c->closing) return false;
    // The session goes first, while the Connection it points to still exists; erasing the entry
    // then frees that.
    nghttp2_session_del(c->session);
    ::close(c->fd);
    return true;
  });
}

void H2cServerCore::dropAll() {
  for (auto& c : connections_) c->closing = true;
  dropClosed();
}

std::size_t H2cServerCore::connectionCount() const { return connections_.size(); }

H2cServerCore::Connection* H2cServerCore::find(std::uint64_t id) {
  for (auto& c : connections_) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

}  // namespace qv::test
