#pragma once
// A tiny SOCKS5 proxy on 127.0.0.1 for tests: no authentication, CONNECT only, and only to
// loopback destinations (anything else is refused with "connection not allowed"), so a test
// that goes through it can never reach beyond the machine.
//
// It runs on threads of its own (one accept loop, one relay per connection) with blocking
// sockets; the counters are safe to read from the test thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class SocksProxy {
 public:
  SocksProxy();
  ~SocksProxy();
  SocksProxy(const SocksProxy&) = delete;
  SocksProxy& operator=(const SocksProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "socks5://127.0.0.1:<port>"
  std::string url() const;

  // Connections whose CONNECT succeeded and were relayed.
  std::size_t relayedConnections() const { return relayed_.load(); }
  // CONNECT requests that were refused (not loopback, unknown command, bad greeting).
  std::size_t refusedRequests() const { return refused_.load(); }
  // "host:port" of every successful CONNECT, in order.
  std::vector<std::string> destinations() const;

 private:
  void acceptLoop();
  void serve(int client);

  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> relayed_{0};
  std::atomic<std::size_t> refused_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> destinations_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qv::test
