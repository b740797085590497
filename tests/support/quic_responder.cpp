/*
 * Answers QUIC client packets over UDP with Version Negotiation replies that are right or wrong in
 * one chosen way, or stays silent. The constructor binds two sockets on the same address and
 * starts a thread that receives on the first. For each long enough datagram that thread cuts out
 * the two connection ids, and the mode decides whether, with which id and from which socket it
 * replies.
 */
#include "support/quic_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace qv::test {

namespace {

// The storage starts zeroed, so bind asks for port 0 and the kernel picks a free one, which
// getsockname then reports through port.
int boundSocket(int family, const std::string& address, std::uint16_t* port) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("quic responder: socket");
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    length = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    throw std::runtime_error("quic responder: cannot bind " + address);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

// A Version Negotiation packet whose destination id is `echoedId`.
std::string versionNegotiation(const std::string& echoedId, const std::string& theirDestination, unsigned char first,
                               bool zeroLength) {
  // With two 8-byte ids the packet has 1+4+1+8+1+8+4 = 27 bytes. zeroLength claims an empty id yet
  // still writes its bytes, so the rest no longer parses as intended.
  std::string out;
  out += static_cast<char>(first);
  out.append(4, '\0');  // version 0 marks Version Negotiation
  out += static_cast<char>(zeroLength ? 0 : echoedId.size());
  out += echoedId;
  out += static_cast<char>(theirDestination.size());
  out += theirDestination;
  // The explicit length keeps the zero bytes, which would otherwise end the string at once.
  out += std::string("\x00\x00\x00\x01", 4);  // the one version it speaks
  return out;
}

}  // namespace

QuicResponder::QuicResponder(std::string address, Mode mode) : mode_(mode) {
  family_ = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  fd_ = boundSocket(family_, address, &port_);
  std::uint16_t ignored = 0;
  otherFd_ = boundSocket(family_, address, &ignored);
  // Started last, since the loop uses both sockets.
  thread_ = std::thread([this] { loop(); });
}

QuicResponder::~QuicResponder() {
  // The loop looks at this flag at least every 50 ms when idle; the join must come before the
  // sockets are closed.
  stopping_ = true;
  thread_.join();
  ::close(fd_);
  ::close(otherFd_);
}

void QuicResponder::loop() {
  std::string firstSourceId;
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[2048];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Both ids are taken to be 8 bytes long: the first starts at 6, after the first byte, version
    // and length, the second at 15, after another length byte. 15+8 = 23 is the least that holds
    // both.
    if (n < 23) continue;
    const int count = ++received_;
    const std::string destination(buffer + 6, 8);
    const std::string source(buffer + 15, 8);
    if (count == 1) firstSourceId = source;
    std::string reply;
    int sender = fd_;
    switch (mode_) {
      case Mode::silent:
        continue;
      case Mode::answerAtOnce:
        reply = versionNegotiation(source, destination, 0x80, false);
        break;
      case Mode::echoFirstAfterSecond:
        // Only the second datagram is answered, with the id from the first; continue here goes on
        // with the receive loop.
        if (count != 2) continue;
        reply = versionNegotiation(firstSourceId, destination, 0x80, false);
        break;
      case Mode::fromWrongPort:
        reply = versionNegotiation(source, destination, 0x80, false);
        sender = otherFd_;
        break;
      case Mode::shortHeader:
        // 0x40 leaves the top bit clear, so the reply does not carry the long header form that
        // Version Negotiation needs.
        reply = versionNegotiation(source, destination, 0x40, false);
        break;
      case Mode::badIdLength:
        reply = versionNegotiation(source, destination, 0x80, true);
        break;
    }
    ::sendto(sender, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

}  // namespace qv::test
