#pragma once
// A UDP peer on loopback (127.0.0.1 or ::1) that answers QUIC long-header datagrams with a
// Version Negotiation packet, as a QUIC server answers a version it does not speak. How it
// answers is scripted, so a probe can be shown which answers it must take and which it must
// ignore. It runs on a thread of its own with blocking sockets.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qv::test {

class QuicResponder {
 public:
  enum class Mode {
    answerAtOnce,           // echo each datagram's source id back at once
    echoFirstAfterSecond,   // stay silent until the second datagram, then echo the first one's id
    fromWrongPort,          // answer correctly, but from another socket (another port)
    shortHeader,            // answer with a short-header first byte (high bit clear)
    badIdLength,            // answer with 0 in the id-length byte
    silent,                 // read, never answer
  };

  QuicResponder(std::string address, Mode mode);
  ~QuicResponder();
  QuicResponder(const QuicResponder&) = delete;
  QuicResponder& operator=(const QuicResponder&) = delete;

  std::uint16_t port() const { return port_; }
  int datagramsReceived() const { return received_.load(); }

 private:
  void loop();

  Mode mode_;
  int fd_ = -1;
  int otherFd_ = -1;
  int family_ = 0;
  std::uint16_t port_ = 0;
  std::atomic<int> received_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qv::test
