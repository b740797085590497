/*
 * Accepts loopback connections on one thread and gives each its own worker, which runs the SOCKS5
 * handshake, connects to the destination and copies bytes both ways. Workers share the atomic
 * counters and, under the mutex, the list of destinations. A pipe stops the threads that wait in
 * poll: its one byte is never read, so the read end stays ready and wakes the acceptor and every
 * relay alike.
 */
#include "support/socks_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qv::test {

namespace {

// TCP may deliver a message in pieces, so this loops until size bytes have arrived. False means
// the peer closed or the read failed; a size of 0 succeeds without touching the socket.
bool readExact(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* buffer, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// SOCKS5 reply with an all-zero IPv4 bound address.
void reply(int fd, unsigned char code) {
  const unsigned char msg[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  writeAll(fd, msg, sizeof msg);
}

}  // namespace

SocksProxy::SocksProxy() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socks proxy: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error(std::string("socks proxy: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("socks proxy: pipe failed");
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  // Started last, since the loop uses the listening socket and the pipe from its first pass.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

SocksProxy::~SocksProxy() {
  stopping_ = true;
  const char byte = 1;
  (void)!::write(wakeWrite_, &byte, 1);
  // The acceptor is joined before the workers are collected, so no new worker can be added after
  // the swap.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock, because a worker may still need
    // mutex_ to record its destination; joining under it could deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string SocksProxy::url() const { return "socks5://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> SocksProxy::destinations() const {
  std::lock_guard lock(mutex_);
  return destinations_;
}

void SocksProxy::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is tested before the listener, so a pending connection does not delay the
    // stop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

// Runs on the worker's own thread and owns client; each return goes through done(), which also
// closes upstream once it has been opened.
void SocksProxy::serve(int client) {
  int upstream = -1;
  auto done = [&] {
    if (upstream >= 0) ::close(upstream);
    ::close(client);
  };

  // Greeting: version 5, the methods offered; only "no authentication" (0) is accepted.
  unsigned char head[2];
  if (!readExact(client, head, 2) || head[0] != 5) {
    ++refused_;
    return done();
  }
  std::array<unsigned char, 255> methods{};
  // A client that hangs up partway through a message is dropped without counting as refused. With
  // no methods offered the read succeeds at once, and the answer is 0xFF.
  if (!readExact(client, methods.data(), head[1])) return done();
  bool noAuth = false;
  for (int i = 0; i < head[1]; ++i) noAuth = noAuth || methods[static_cast<std::size_t>(i)] == 0;
  const unsigned char choice[2] = {5, static_cast<unsigned char>(noAuth ? 0 : 0xFF)};
  writeAll(client, choice, 2);
  if (!noAuth) {
    ++refused_;
    return done();
  }

  // Request: version, command, reserved, address type, address, port.
  unsigned char req[4];
  if (!readExact(client, req, 4) || req[0] != 5) {
    ++refused_;
    return done();
  }
  sockaddr_storage target{};
  socklen_t targetLen = 0;
  std::string hostText;
  bool loopback = false;
  unsigned char portBytes[2];
  if (req[3] == 1) {
    in_addr a{};
    if (!readExact(client, &a, 4) || !readExact(client, portBytes, 2)) return done();
    auto* sin = reinterpret_cast<sockaddr_in*>(&target);
    sin->sin_family = AF_INET;
    sin->sin_addr = a;
    targetLen = sizeof(sockaddr_in);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    hostText = text;
    loopback = (ntohl(a.s_addr) >> 24) == 127;
  } else if (req[3] == 4) {
    in6_addr a{};
    if (!readExact(client, &a, 16) || !readExact(client, portBytes, 2)) return done();
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&target);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = a;
    targetLen = sizeof(sockaddr_in6);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &a, text, sizeof text);
    hostText = std::string("[") + text + "]";
    loopback = IN6_IS_ADDR_LOOPBACK(&a);
  } else if (req[3] == 3) {
    unsigned char n = 0;
    if (!readExact(client, &n, 1)) return done();
    std::string name(n, '\0');
    if (!readExact(client, name.data(), n) || !readExact(client, portBytes, 2)) return done();
    hostText = name;
    // Names are not looked up: only the loopback names are allowed, and they are fixed.
    in_addr a{};
    // A numeric IPv4 address sent as a name is parsed too. Any other name, including an empty one,
    // leaves loopback false and is refused below without a lookup.
    if (name == "localhost" || inet_pton(AF_INET, name.c_str(), &a) == 1) {
      if (name == "localhost") a.s_addr = htonl(INADDR_LOOPBACK);
      auto* sin = reinterpret_cast<sockaddr_in*>(&target);
      sin->sin_family = AF_INET;
      sin->sin_addr = a;
      targetLen = sizeof(sockaddr_in);
      loopback = (ntohl(a.s_addr) >> 24) == 127;
    }
  } else {
    reply(client, 8);  // address type not supported
    ++refused_;
    return done();
  }
  // The port arrives high byte first: bytes 1 and 187 give 256 + 187 = 443.
  const std::uint16_t port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
  // Checked only after the whole request is read, and before the destination, so an unsupported
  // command to an outside address gets code 7, not 2.
  if (req[1] != 1) {
    reply(client, 7);  // command not supported
    ++refused_;
    return done();
  }
  if (!loopback) {
    reply(client, 2);  // connection not allowed by ruleset
    ++refused_;
    return done();
  }
  if (target.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
  }
  upstream = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&target), targetLen) != 0) {
    // Code 5 tells the client that the destination refused the connection; any other failure is
    // reported as the general code 1.
    reply(client, errno == ECONNREFUSED ? 5 : 1);
    ++refused_;
    return done();
  }
  reply(client, 0);
  ++relayed_;
  {
    std::lock_guard lock(mutex_);
    destinations_.push_back(hostText + ":" + std::to_string(port));
  }

  // Relay both ways until either side closes or the proxy stops.
  std::array<char, 16384> buffer{};
  bool clientOpen = true;
  bool upstreamOpen = true;
  while ((clientOpen || upstreamOpen) && !stopping_) {
    // A side that has ended asks for no events, so its end of stream does not keep waking poll
    // while the other direction still carries data.
    pollfd fds[3] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                     {upstream, static_cast<short>(upstreamOpen ? POLLIN : 0), 0},
                     {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? client : upstream;
      const int to = i == 0 ? upstream : client;
      const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
      // End of stream or an error on one side is passed on by shutting down only the other's
      // sending half, so a client that finishes its request early can still receive the response.
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        (i == 0 ? clientOpen : upstreamOpen) = false;
        continue;
      }
      // When the receiver no longer takes data, both directions end and the loop stops.
      if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) {
        clientOpen = upstreamOpen = false;
      }
    }
  }
  done();
}

}  // namespace qv::test
