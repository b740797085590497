#include "grpc_stats_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qv::test {
namespace {

void appendVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void appendFrame(std::string& out, const std::string& message) {
  const auto n = static_cast<std::uint32_t>(message.size());
  out.push_back('\0');
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += message;
}

nghttp2_nv field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct GrpcStatsPeer::Impl {
  struct Stream {
    GrpcStatsCall call;
    GrpcStatsReply reply;
    std::string body;
    std::size_t sent = 0;
    // Header fields of the trailers, kept alive until nghttp2 has copied them.
    std::vector<std::string> trailerTexts;
    bool answered = false;
  };
  struct Conn {
    int fd = -1;
    nghttp2_session* session = nullptr;
    std::map<int32_t, Stream> streams;
    bool closeNow = false;
  };

  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::deque<GrpcStatsReply> scripted;
  GrpcStatsReply defaultReply;
  std::vector<GrpcStatsCall> calls;
  int accepted = 0;

  GrpcStatsReply nextReply() {
    std::lock_guard lock(mutex);
    if (scripted.empty()) return defaultReply;
    auto reply = scripted.front();
    scripted.pop_front();
    return reply;
  }

  static ssize_t sendCb(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    auto* conn = static_cast<Conn*>(user);
    std::size_t done = 0;
    while (done < length) {
      const auto n = ::send(conn->fd, data + done, length - done, MSG_NOSIGNAL);
      if (n <= 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(length);
  }

  static int beginHeadersCb(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* conn = static_cast<Conn*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      conn->streams[frame->hd.stream_id];
    }
    return 0;
  }

  static int headerCb(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* conn = static_cast<Conn*>(user);
    auto it = conn->streams.find(frame->hd.stream_id);
    if (it != conn->streams.end()) {
      it->second.call.headers.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                                           std::string(reinterpret_cast<const char*>(value), valuelen));
    }
    return 0;
  }

  static int dataChunkCb(nghttp2_session*, uint8_t, int32_t streamId, const uint8_t* data, size_t len, void* user) {
    auto* conn = static_cast<Conn*>(user);
    auto it = conn->streams.find(streamId);
    if (it != conn->streams.end()) it->second.call.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int streamCloseCb(nghttp2_session*, int32_t streamId, uint32_t, void* user) {
    static_cast<Conn*>(user)->streams.erase(streamId);
    return 0;
  }

  static ssize_t readBodyCb(nghttp2_session* session, int32_t streamId, uint8_t* buf, size_t length,
                            uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* conn = static_cast<Conn*>(user);
    auto it = conn->streams.find(streamId);
    if (it == conn->streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    auto& s = it->second;
    const std::size_t n = std::min(length, s.body.size() - s.sent);
    std::memcpy(buf, s.body.data() + s.sent, n);
    s.sent += n;
    if (s.sent == s.body.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (s.reply.kind == GrpcStatsReply::Kind::closeMidStream) {
        // Part of the answer is out; the stream never ends because the connection goes away.
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        conn->closeNow = true;
        return static_cast<ssize_t>(n);
      }
      *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      std::vector<nghttp2_nv> trailers;
      if (s.reply.grpcStatus) {
        s.trailerTexts = {"grpc-status", *s.reply.grpcStatus};
        if (s.reply.grpcMessage) {
          s.trailerTexts.push_back("grpc-message");
          s.trailerTexts.push_back(*s.reply.grpcMessage);
        }
      }
      for (std::size_t i = 0; i + 1 < s.trailerTexts.size(); i += 2) {
        trailers.push_back(field(s.trailerTexts[i], s.trailerTexts[i + 1]));
      }
      nghttp2_submit_trailer(session, streamId, trailers.data(), trailers.size());
    }
    return static_cast<ssize_t>(n);
  }

  void respond(Conn& conn, int32_t streamId) {
    auto& s = conn.streams[streamId];
    s.answered = true;
    {
      std::lock_guard lock(mutex);
      calls.push_back(s.call);
    }
    s.reply = nextReply();
    const auto& r = s.reply;
    if (r.kind == GrpcStatsReply::Kind::stall) return;
    const std::string status = "200", type = "application/grpc";
    const std::string kStatus = ":status", kType = "content-type", kGrpcStatus = "grpc-status",
                      kGrpcMessage = "grpc-message";
    std::vector<nghttp2_nv> headers = {field(kStatus, status), field(kType, type)};
    if (r.kind == GrpcStatsReply::Kind::trailersOnly) {
      if (r.grpcStatus) headers.push_back(field(kGrpcStatus, *r.grpcStatus));
      if (r.grpcMessage) headers.push_back(field(kGrpcMessage, *r.grpcMessage));
      nghttp2_submit_response(conn.session, streamId, headers.data(), headers.size(), nullptr);
      return;
    }
    s.body = r.rawBody ? *r.rawBody : framedResponse(r.counters);
    if (r.kind == GrpcStatsReply::Kind::closeMidStream && s.body.size() > 1) s.body.resize(s.body.size() / 2);
    nghttp2_data_provider provider{};
    provider.read_callback = readBodyCb;
    nghttp2_submit_response(conn.session, streamId, headers.data(), headers.size(), &provider);
  }

  void serve() {
    std::vector<std::unique_ptr<Conn>> conns;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, sendCb);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, beginHeadersCb);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, headerCb);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, dataChunkCb);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, streamCloseCb);

    auto dropConn = [](Conn& c) {
      nghttp2_session_del(c.session);
      ::close(c.fd);
    };

    while (!stopping) {
      std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents) break;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd >= 0) {
          auto c = std::make_unique<Conn>();
          c->fd = fd;
          nghttp2_session_server_new(&c->session, callbacks, c.get());
          nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
          nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings, 1);
          nghttp2_session_send(c->session);
          {
            std::lock_guard lock(mutex);
            ++accepted;
          }
          conns.push_back(std::move(c));
        }
      }
      for (std::size_t i = 0; i < conns.size();) {
        auto& c = *conns[i];
        bool alive = true;
        // A connection accepted in this round has no poll entry yet.
        const short events = 2 + i < fds.size() ? fds[2 + i].revents : 0;
        if (events & (POLLIN | POLLHUP | POLLERR)) {
          char buf[16384];
          const auto n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n <= 0) {
            alive = false;
          } else {
            std::vector<int32_t> complete;
            if (nghttp2_session_mem_recv(c.session, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n)) < 0) {
              alive = false;
            } else {
              // A request is answered once the client's side of its stream has ended.
              for (auto& [id, s] : c.streams) {
                if (!s.answered && nghttp2_session_get_stream_remote_close(c.session, id) == 1) complete.push_back(id);
              }
              for (auto id : complete) respond(c, id);
              if (nghttp2_session_send(c.session) != 0) alive = false;
            }
          }
        }
        if (c.closeNow) alive = false;
        if (!alive) {
          dropConn(c);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
          if (2 + i < fds.size()) fds.erase(fds.begin() + 2 + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
    for (auto& c : conns) dropConn(*c);
    nghttp2_session_callbacks_del(callbacks);
  }

};

}  // namespace qv::test

namespace qv::test {

GrpcStatsPeer::GrpcStatsPeer() : impl_(std::make_unique<Impl>()) {
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listenFd < 0) throw std::runtime_error("grpc peer: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listenFd, 16) != 0 ||
      ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(impl_->listenFd);
    throw std::runtime_error("grpc peer: cannot listen on loopback");
  }
  impl_->port = ntohs(addr.sin_port);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(impl_->listenFd);
    throw std::runtime_error("grpc peer: pipe failed");
  }
  impl_->wakeRead = pipeFds[0];
  impl_->wakeWrite = pipeFds[1];
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

GrpcStatsPeer::~GrpcStatsPeer() {
  impl_->stopping = true;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(impl_->wakeWrite, &byte, 1);
  impl_->thread.join();
  ::close(impl_->listenFd);
  ::close(impl_->wakeRead);
  ::close(impl_->wakeWrite);
}

std::uint16_t GrpcStatsPeer::port() const { return impl_->port; }

void GrpcStatsPeer::script(std::vector<GrpcStatsReply> replies) {
  std::lock_guard lock(impl_->mutex);
  for (auto& r : replies) impl_->scripted.push_back(std::move(r));
}

void GrpcStatsPeer::setDefaultReply(GrpcStatsReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->defaultReply = std::move(reply);
}

std::vector<GrpcStatsCall> GrpcStatsPeer::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

int GrpcStatsPeer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::string GrpcStatsPeer::framedResponse(const std::vector<std::pair<std::string, std::int64_t>>& counters) {
  std::string message;
  for (const auto& [name, value] : counters) {
    std::string stat;
    stat.push_back(0x0A);
    appendVarint(stat, name.size());
    stat += name;
    stat.push_back(0x10);
    appendVarint(stat, static_cast<std::uint64_t>(value));
    message.push_back(0x0A);
    appendVarint(message, stat.size());
    message += stat;
  }
  std::string frame;
  appendFrame(frame, message);
  return frame;
}

}  // namespace qv::test
