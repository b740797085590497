/*
 * Answers gRPC calls on a loopback port with replies the test queues. One thread polls the
 * listening socket, a wake pipe and the HTTP/2 core's connections; each request is recorded, takes
 * the next reply and has it turned into headers, body and trailers. The test's thread shares the
 * queue, the default reply, the call list and the connection count with it under one mutex.
 */
#include "grpc_stats_peer.h"

#include "support/h2c_server_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qv::test {
namespace {

// Protobuf varint, low seven bits first: 300 becomes AC 02, and 0 is the single byte 00.
void appendVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// gRPC's message prefix: a zero flag for "not compressed", then the length as four big-endian
// bytes.
void appendFrame(std::string& out, const std::string& message) {
  const auto n = static_cast<std::uint32_t>(message.size());
  out.push_back('\0');
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += message;
}

}  // namespace

struct GrpcStatsPeer::Impl {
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

  // A queued reply is used up by one request; the default stays and serves every request that
  // finds the queue empty.
  GrpcStatsReply nextReply() {
    std::lock_guard lock(mutex);
    if (scripted.empty()) return defaultReply;
    auto reply = scripted.front();
    scripted.pop_front();
    return reply;
  }

  static H2cResponse responseFor(const GrpcStatsReply& r) {
    H2cResponse out;
    out.headers = {{":status", "200"}, {"content-type", "application/grpc"}};
    H2cFields status;
    if (r.grpcStatus) status.emplace_back("grpc-status", *r.grpcStatus);
    if (r.grpcStatus && r.grpcMessage) status.emplace_back("grpc-message", *r.grpcMessage);
    // The status goes into the header block here and no body is set. Only this kind can carry a
    // message without a status; the others drop it.
    if (r.kind == GrpcStatsReply::Kind::trailersOnly) {
      if (!r.grpcStatus && r.grpcMessage) status.emplace_back("grpc-message", *r.grpcMessage);
      out.headers.insert(out.headers.end(), status.begin(), status.end());
      return out;
    }
    std::string body = r.rawBody ? *r.rawBody : framedResponse(r.counters);
    // A 12-byte body is cut to 6, so a framed answer ends before the length its prefix announces.
    if (r.kind == GrpcStatsReply::Kind::closeMidStream) {
      // Part of the answer is out; the stream never ends because the connection goes away.
      if (body.size() > 1) body.resize(body.size() / 2);
      out.closeAfterBody = true;
    }
    out.body = std::move(body);
    out.trailers = std::move(status);
    return out;
  }

  void serve() {
    // The handler needs the core it is passed to, so it goes through a pointer that is set before
    // the loop first drives the core.
    H2cServerCore* self = nullptr;
    H2cServerCore core([&](H2cServerCore::StreamRef at, H2cRequest request) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(GrpcStatsCall{std::move(request.headers), std::move(request.body)});
      }
      // The recording lock has to be released by now, because nextReply() takes the same
      // non-recursive mutex.
      const GrpcStatsReply reply = nextReply();
      // The call stays recorded and its scripted reply is spent, but nothing is sent.
      if (reply.kind == GrpcStatsReply::Kind::stall) return;
      self->respond(at, responseFor(reply));
    });
    self = &core;
    while (!stopping) {
      std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      // Entry i sits at fds[2 + i], and the core is told of it by that index, so closed
      // connections are dropped and new ones accepted only after the loop over entries.
      const auto entries = core.pollEntries();
      for (const auto& e : entries) fds.push_back(e);
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents) break;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) core.onReadable(i);
      }
      core.dropClosed();
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          core.accept(fd);
          std::lock_guard lock(mutex);
          ++accepted;
        }
      }
    }
  }
};

}  // namespace qv::test

namespace qv::test {

GrpcStatsPeer::GrpcStatsPeer() : impl_(std::make_unique<Impl>()) {
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listenFd < 0) throw std::runtime_error("grpc peer: socket failed");
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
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
  // Started last, so a constructor that throws earlier leaves no running thread behind.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

GrpcStatsPeer::~GrpcStatsPeer() {
  // The poll has no timeout, so the byte in the pipe is what wakes it. The descriptors are closed
  // only after the join, when the thread can no longer use them.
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

// Each counter is a nested message in field 1, with its name in field 1 and its value in field 2.
// {"a", 5} gives 0A 05 0A 01 61 10 05, behind the prefix 00 00 00 00 07.
std::string GrpcStatsPeer::framedResponse(const std::vector<std::pair<std::string, std::int64_t>>& counters) {
  std::string message;
  for (const auto& [name, value] : counters) {
    std::string stat;
    stat.push_back(0x0A);
    appendVarint(stat, name.size());
    stat += name;
    stat.push_back(0x10);
    // A negative value wraps to a large unsigned one and takes ten bytes, as protobuf's int64
    // does.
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
