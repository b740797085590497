#pragma once
// Non-blocking sockets on the main loop, for probes that need the operating system's own error
// codes (GIO's socket client folds them into its own): a watch of a descriptor, and a TCP
// connect bounded by a time-out that reports the errno it ended with.
//
//   auto connecting = tcpConnect(*address, 3s);
//   const TcpConnectResult r = co_await connecting;   // r.connected, or r.errnoCode / r.timedOut

#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

// A numeric IPv4 or IPv6 address with a port, as the kernel takes it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // The address alone, in its canonical text form ("127.0.0.1", "::1").
  std::string addressText() const;
  int port() const;
};

// A numeric IPv4 or IPv6 address text (brackets around IPv6 allowed); none for anything else.
std::optional<SocketAddress> parseSocketAddress(std::string_view address, int port);

// Calls `onReady(revents)` on the main loop whenever `fd` meets `condition`; the watch ends when
// the handle is destroyed or reset. The callback may destroy its own handle.
class FdWatch {
 public:
  FdWatch() = default;
  FdWatch(int fd, GIOCondition condition, std::function<void(GIOCondition)> onReady);
  FdWatch(FdWatch&&) noexcept;
  FdWatch& operator=(FdWatch&&) noexcept;
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch() { reset(); }
  void reset();
  bool active() const { return source_ != 0; }

  struct Slot;

 private:
  guint source_ = 0;
  std::shared_ptr<Slot> slot_;
};

// A descriptor closed when the owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct TcpConnectResult {
  bool connected = false;
  bool timedOut = false;                // the limit ran out first
  std::optional<int> errnoCode;         // the OS code the connect failed with
  std::shared_ptr<OwnedFd> socket;      // the connected socket, when asked to keep it
};

// Opens a TCP connection to `address` within `limit` (on the current clock). The socket is
// closed at once unless `keep` is set. Never fails: every outcome is in the result.
async::Future<TcpConnectResult> tcpConnect(SocketAddress address, async::Duration limit, bool keep = false);

// Whole milliseconds between two monotonic times, truncated.
std::int64_t wholeMillis(async::MonoTime from, async::MonoTime to);

}  // namespace qv
