#pragma once
// Inside the "pinned-dial" worker thread: non-blocking TCP connects bound to a named
// interface (SO_BINDTODEVICE), all dials in flight watched by one poll loop.
//
// The worker never sends or reads payload; it reports whether the connect completed and how
// long it took, and closes every socket it opened as soon as the result is known. Everything
// here runs on the worker's own thread, errno included.
//
//   PinnedDialWorker worker(LibcSockets::linked(), [&](PinnedDialReply r) { port.send(r); });
//   worker.setYield([&] { takeInNewRequests(); return !stopAsked; });
//   worker.handleDialRequest(id, address, port, "eth0", 3000);   // may run the poll loop

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/worker.h"
#include "probes/pinned_dial/pinned_dial_types.h"

namespace qv {

// The C library's socket calls the worker makes, and where its thread's errno lives.
struct LibcSockets {
  int (*socket)(int, int, int) = nullptr;
  int (*setsockopt)(int, int, int, const void*, socklen_t) = nullptr;
  int (*getsockopt)(int, int, int, void*, socklen_t*) = nullptr;
  int (*connect)(int, const sockaddr*, socklen_t) = nullptr;
  int (*getpeername)(int, sockaddr*, socklen_t*) = nullptr;
  int (*poll)(pollfd*, nfds_t, int) = nullptr;
  int (*fcntl)(int, int, int) = nullptr;
  int (*close)(int) = nullptr;
  int* (*errnoLocation)() = nullptr;

  // The C library this program is linked with.
  static LibcSockets linked();
};

// The 16-byte IPv4 socket address: family 2 in host byte order, the port high byte first,
// the four address bytes, eight zero bytes.
std::array<std::uint8_t, 16> fillSockaddrIn(const Ipv4Address& address, int port);

// A stopwatch that starts when told to.
class DialStopwatch {
 public:
  void start() { startedAt_ = std::chrono::steady_clock::now(); }
  std::int64_t elapsedMicros() const;

 private:
  std::optional<std::chrono::steady_clock::time_point> startedAt_;
};

struct PendingDial {
  int id = 0;
  int descriptor = -1;
  DialStopwatch stopwatch;        // started just before connect
  std::int64_t deadlineMicros = 0;  // timeoutMs x 1000 on that stopwatch
};

// The state poll and getsockopt write into, allocated once per run of the poll loop.
struct SocketErrorScratch {
  int value = 0;
  socklen_t length = 0;
  alignas(8) std::array<std::uint8_t, 16> peer{};
  socklen_t peerLength = 0;
};

class PinnedDialWorker {
 public:
  using ReplySender = std::function<void(const PinnedDialReply&)>;
  // Between poll cycles: takes in the requests that arrived (through handleDialRequest) and
  // answers false when the worker is to end.
  using Yield = std::function<bool()>;

  // "in progress" from dialBound.
  static constexpr int kInProgress = -2;

  PinnedDialWorker(std::optional<LibcSockets> bindings, ReplySender sendReply);
  ~PinnedDialWorker();
  PinnedDialWorker(const PinnedDialWorker&) = delete;
  PinnedDialWorker& operator=(const PinnedDialWorker&) = delete;

  void setYield(Yield yield) { yield_ = std::move(yield); }

  // Starts the dial, queues it behind 64 in flight, or answers at once; starts the poll loop
  // when the dial is under way and the loop is not running.
  void handleDialRequest(int id, const Ipv4Address& address, int port, const std::string& interfaceName, int timeoutMs);
  // (descriptor, code): the code is kInProgress or the final code of the dial.
  std::pair<int, int> dialBound(const Ipv4Address& address, int port, const std::string& interfaceName,
                                DialStopwatch& stopwatch);
  // Runs while dials are in flight: one poll over all of them per cycle, at most 10 ms each.
  void pollPendingDials();
  // SO_ERROR of a finished connect, with the network's answers marked; 0 only when the peer
  // is confirmed.
  int readSocketError(int descriptor, SocketErrorScratch& scratch);

  std::size_t inFlight() const { return inFlight_.size(); }
  std::size_t waiting() const { return waiting_.size(); }
  bool pollLoopRunning() const { return pollLoopRunning_; }

 private:
  struct Waiting {
    int id;
    Ipv4Address address;
    int port;
    std::string interfaceName;
    int timeoutMs;
  };
  int lastErrno() const;
  void finish(const PendingDial& dial, int code, std::int64_t elapsedMicros);
  void closeAllInFlight();

  std::optional<LibcSockets> bindings_;
  ReplySender sendReply_;
  Yield yield_;
  std::vector<PendingDial> inFlight_;
  std::deque<Waiting> waiting_;
  bool pollLoopRunning_ = false;
};

// The worker's first message: its request port is open.
struct PinnedDialRequestPortOpen {
  bool operator==(const PinnedDialRequestPortOpen&) const = default;
};
using PinnedDialWorkerMessage = std::variant<PinnedDialRequestPortOpen, PinnedDialReply>;
using PinnedDialWorkerThread = async::Worker<PinnedDialRequest, PinnedDialWorkerMessage>;

// The worker's body: announces its port, then takes one request at a time until it is asked
// to end. A request that is not a dial request (an address byte outside 0..255) is a
// programming error that ends the worker.
void pinnedDialWorkerEntry(PinnedDialWorkerThread::Port& port, std::optional<LibcSockets> bindings);

}  // namespace qv
