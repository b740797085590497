/*
 * Runs non-blocking connects bound to an interface and answers requests with a code and a time. A
 * request passes from handleDialRequest to dialBound; if it is settled at once it is answered
 * there, otherwise it joins inFlight_ and pollPendingDials carries it to its result or deadline.
 * That loop runs inside the handleDialRequest call that started it, so later requests and the
 * order to stop reach it through the yield callback, which re-enters handleDialRequest. No lock
 * guards inFlight_ and waiting_, so all calls must come from one thread.
 */
#include "probes/pinned_dial/pinned_dial_worker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qv {

namespace {

constexpr int kAfInet = 2;
constexpr int kSockStreamCloexec = 0x80001;  // SOCK_STREAM | SOCK_CLOEXEC
constexpr int kSolSocket = 1;
constexpr int kSoBindToDevice = 25;
constexpr int kSoError = 4;
constexpr int kFGetFl = 3;
constexpr int kFSetFl = 4;
constexpr int kONonBlock = 0x800;
constexpr short kPollOut = 4;
constexpr int kEintr = 4;
constexpr int kEinprogress = 115;
constexpr int kEtimedout = 110;
// Bounds each poll so that the loop reaches its yield callback about every 10 ms, even when no
// socket stirs. New requests and a stop would otherwise wait for the nearest deadline.
constexpr int kMaxPollMs = 10;
constexpr std::size_t kMaxInterfaceName = 15;

static_assert(sizeof(pollfd) == 8, "the poll array holds 64 entries of 8 bytes");

}  // namespace

LibcSockets LibcSockets::linked() {
  LibcSockets libc;
  libc.socket = [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); };
  libc.setsockopt = [](int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
  };
  libc.getsockopt = [](int fd, int level, int name, void* value, socklen_t* length) {
    return ::getsockopt(fd, level, name, value, length);
  };
  libc.connect = [](int fd, const sockaddr* address, socklen_t length) { return ::connect(fd, address, length); };
  libc.getpeername = [](int fd, sockaddr* address, socklen_t* length) { return ::getpeername(fd, address, length); };
  libc.poll = [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
  libc.fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); };
  libc.close = [](int fd) { return ::close(fd); };
  libc.errnoLocation = []() { return &errno; };
  return libc;
}

// Port and address go in network order, whatever the host's: port 443 is 0x01BB and gives the
// bytes 1 and 187. The family stays in host order, hence the memcpy, and the last eight bytes stay
// zero.
std::array<std::uint8_t, 16> fillSockaddrIn(const Ipv4Address& address, int port) {
  std::array<std::uint8_t, 16> bytes{};
  const std::uint16_t family = kAfInet;
  std::memcpy(bytes.data(), &family, sizeof family);
  bytes[2] = static_cast<std::uint8_t>((port >> 8) & 0xFF);
  bytes[3] = static_cast<std::uint8_t>(port & 0xFF);
  for (std::size_t i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(address[i] & 0xFF);
  return bytes;
}

std::int64_t DialStopwatch::elapsedMicros() const {
  if (!startedAt_) return 0;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *startedAt_).count();
}

PinnedDialWorker::PinnedDialWorker(std::optional<LibcSockets> bindings, ReplySender sendReply)
    : bindings_(std::move(bindings)), sendReply_(std::move(sendReply)) {}

PinnedDialWorker::~PinnedDialWorker() { closeAllInFlight(); }

// Needs bindings, and must be read straight after the failed call, before another library call
// such as close can overwrite errno.
int PinnedDialWorker::lastErrno() const { return *bindings_->errnoLocation(); }

void PinnedDialWorker::handleDialRequest(int id, const Ipv4Address& address, int port, const std::string& interfaceName,
                                         int timeoutMs) {
  if (!bindings_) {
    sendReply_({id, -1, 0});
    return;
  }
  // A waiting request has no socket and its time-out is not running yet; both begin when
  // pollPendingDials hands it in again.
  if (inFlight_.size() >= kPinnedDialMaxInFlight) {
    waiting_.push_back({id, address, port, interfaceName, timeoutMs});
    return;
  }
  bool underWay = false;
  try {
    DialStopwatch stopwatch;
    const auto [descriptor, code] = dialBound(address, port, interfaceName, stopwatch);
    // dialBound returns an open descriptor along with most failures, so closing it falls to this
    // branch. A negative one means that no socket was made.
    if (code != kInProgress) {
      if (descriptor >= 0) bindings_->close(descriptor);
      sendReply_({id, code, code == 0 ? stopwatch.elapsedMicros() : 0});
      return;
    }
    // The stopwatch is copied with its start time, so the deadline counts from just before
    // connect. Widening before the multiplication matters: a timeoutMs above 2,147,483 would
    // overflow an int in microseconds.
    inFlight_.push_back({id, descriptor, stopwatch, static_cast<std::int64_t>(timeoutMs) * 1000});
    underWay = true;
  } catch (...) {
    sendReply_({id, -1, 0});
    return;
  }
  // A call from inside the loop, by way of yield or the waiting queue, only adds its dial, since
  // the running loop will poll it. This stands outside the try block so that an exception from the
  // loop is not answered as a failure of this one request.
  if (underWay && !pollLoopRunning_) pollPendingDials();
}

std::pair<int, int> PinnedDialWorker::dialBound(const Ipv4Address& address, int port, const std::string& interfaceName,
                                                DialStopwatch& stopwatch) {
  // The kernel holds at most 15 bytes of a name; an inner zero byte would bind a shorter one.
  if (interfaceName.empty() || interfaceName.size() > kMaxInterfaceName ||
      interfaceName.find('\0') != std::string::npos) {
    return {-1, -1};
  }
  const int descriptor = bindings_->socket(kAfInet, kSockStreamCloexec, 0);
  if (descriptor < 0) return {descriptor, -1};

  std::array<char, 16> name{};
  for (std::size_t i = 0; i < interfaceName.size(); ++i) name[i] = static_cast<char>(interfaceName[i] & 0xFF);
  // The length includes the terminating zero, so a name of 15 characters passes exactly the 16
  // bytes of the array.
  if (bindings_->setsockopt(descriptor, kSolSocket, kSoBindToDevice, name.data(),
                            static_cast<socklen_t>(interfaceName.size() + 1)) != 0) {
    const int error = lastErrno();
    return {descriptor, error != 0 ? error : -1};
  }

  const auto bytes = fillSockaddrIn(address, port);
  sockaddr_in target{};
  static_assert(sizeof target == 16);
  std::memcpy(&target, bytes.data(), sizeof target);

  const int flags = bindings_->fcntl(descriptor, kFGetFl, 0);
  if (flags < 0) return {descriptor, -1};
  if (bindings_->fcntl(descriptor, kFSetFl, flags | kONonBlock) < 0) return {descriptor, -1};

  // Started after the socket is bound and made non-blocking, so the time covers the connect alone.
  stopwatch.start();
  if (bindings_->connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return {descriptor, 0};
  }
  const int error = lastErrno();
  // An interrupted connect goes on in the background just like EINPROGRESS. Calling connect again
  // would not restart it, so both are left to poll.
  if (error == 0 || error == kEintr || error == kEinprogress) return {descriptor, kInProgress};
  return {descriptor, error};
}

// The dial must already be out of inFlight_. If it were still listed, closeAllInFlight could close
// the same number again after the system had given it to another socket.
void PinnedDialWorker::finish(const PendingDial& dial, int code, std::int64_t elapsedMicros) {
  bindings_->close(dial.descriptor);
  sendReply_({dial.id, code, code == 0 ? elapsedMicros : 0});
}

void PinnedDialWorker::closeAllInFlight() {
  if (!bindings_) return;
  for (const auto& dial : inFlight_) bindings_->close(dial.descriptor);
  // Clearing the list makes a second call harmless: the destructor runs this again after a stopped
  // loop has already done so.
  inFlight_.clear();
}

void PinnedDialWorker::pollPendingDials() {
  pollLoopRunning_ = true;
  // Lowers the flag on every way out, including an exception thrown from the yield callback.
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{pollLoopRunning_};
  std::array<pollfd, kPinnedDialMaxInFlight> entries{};
  SocketErrorScratch scratch;

  while (!inFlight_.empty()) {
    int timeoutMs = kMaxPollMs;
    for (const auto& dial : inFlight_) {
      // Whole milliseconds are rounded down, so with 0.4 ms left poll gets 0 and returns at once.
      // The loop then spins briefly instead of overshooting the deadline.
      const std::int64_t remaining = (dial.deadlineMicros - dial.stopwatch.elapsedMicros()) / 1000;
      if (remaining < timeoutMs) timeoutMs = remaining < 0 ? 0 : static_cast<int>(remaining);
    }

    // Only the dials of this cycle are polled; requests taken in later wait for the next one.
    const std::vector<PendingDial> polled = inFlight_;
    for (std::size_t i = 0; i < polled.size(); ++i) entries[i] = {polled[i].descriptor, kPollOut, 0};
    const int ready = bindings_->poll(entries.data(), polled.size(), timeoutMs);
    const int pollErrno = ready < 0 ? lastErrno() : 0;

    // Looks a dial up by id, because each removal shifts the positions in inFlight_ away from
    // those in `polled`. Ids in flight must therefore be unique.
    auto takeOut = [this](int id) {
      for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
        if (it->id == id) {
          PendingDial dial = *it;
          inFlight_.erase(it);
          return std::optional<PendingDial>(dial);
        }
      }
      return std::optional<PendingDial>();
    };

    if (ready > 0) {
      for (std::size_t i = 0; i < polled.size(); ++i) {
        // Any event counts, not just kPollOut: poll reports errors and hang-ups unasked, and a
        // refused connect arrives that way. readSocketError then tells success from failure.
        if (entries[i].revents == 0) continue;
        const std::int64_t elapsed = polled[i].stopwatch.elapsedMicros();
        const int code = readSocketError(polled[i].descriptor, scratch);
        if (auto dial = takeOut(polled[i].id)) finish(*dial, code, elapsed);
      }
    } else if (ready < 0 && pollErrno != kEintr) {
      for (const auto& each : polled) {
        if (auto dial = takeOut(each.id)) finish(*dial, pollErrno != 0 ? pollErrno : -1, 0);
      }
    }

    // Comes after the results, so a dial that is both ready and past its deadline still gets its
    // real answer.
    for (std::size_t i = 0; i < inFlight_.size();) {
      if (inFlight_[i].stopwatch.elapsedMicros() >= inFlight_[i].deadlineMicros) {
        const PendingDial dial = inFlight_[i];
        inFlight_.erase(inFlight_.begin() + static_cast<std::ptrdiff_t>(i));
        finish(dial, kEtimedout, 0);
      } else {
        ++i;
      }
    }

    // A dial that is settled at once takes no place, so this goes on until 64 are in flight or
    // none waits. The outer loop therefore cannot end with requests left in the queue.
    while (!waiting_.empty() && inFlight_.size() < kPinnedDialMaxInFlight) {
      const Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      handleDialRequest(next.id, next.address, next.port, next.interfaceName, next.timeoutMs);
    }

    if (yield_ && !yield_()) {
      // The worker is ending: nobody is left to answer, but no socket stays open.
      closeAllInFlight();
      waiting_.clear();
      return;
    }
  }
}

// Writability alone does not prove a connection. SO_ERROR is read first, and 101 for instance
// becomes 101 | 0x10000 = 65637; a value of 0 must still be confirmed by getpeername, otherwise
// the answer is -1.
int PinnedDialWorker::readSocketError(int descriptor, SocketErrorScratch& scratch) {
  scratch.value = 0;
  scratch.length = sizeof scratch.value;
  if (bindings_->getsockopt(descriptor, kSolSocket, kSoError, &scratch.value, &scratch.length) != 0) {
    const int error = lastErrno();
    return error != 0 ? error : -1;
  }
  switch (scratch.value) {
    case 100:
    case 101:
    case 113: return scratch.value | kAnsweredByNetworkMark;
    case 0: break;
    default: return scratch.value;
  }
  scratch.peerLength = static_cast<socklen_t>(scratch.peer.size());
  return bindings_->getpeername(descriptor, reinterpret_cast<sockaddr*>(scratch.peer.data()), &scratch.peerLength) == 0
             ? 0
             : -1;
}

namespace {
void checkRequest(const PinnedDialRequest& request) {
  for (const int byte : request.address) {
    if (byte < 0 || byte > 255) throw std::logic_error("pinned-dial worker: a request with an address byte out of range");
  }
}
}  // namespace

void pinnedDialWorkerEntry(PinnedDialWorkerThread::Port& port, std::optional<LibcSockets> bindings) {
  PinnedDialWorker worker(std::move(bindings), [&port](const PinnedDialReply& reply) { port.send(reply); });
  auto take = [&](const PinnedDialRequest& request) {
    // A bad address throws out of the entry function instead of being answered. The worker's
    // destructor then closes the sockets still in flight.
    checkRequest(request);
    worker.handleDialRequest(request.id, request.address, request.port, request.interfaceName, request.timeoutMs);
  };
  // While dials are in flight, the blocking receive below is not reached, so this callback drains
  // the port without waiting. A stop is checked after that and makes the loop drop its dials.
  worker.setYield([&] {
    while (auto request = port.tryReceive()) take(*request);
    return !port.stopRequested();
  });
  // Sent once the worker and its callback are ready, since the client holds its dials back until
  // this message arrives.
  port.send(PinnedDialRequestPortOpen{});
  while (auto request = port.receive()) take(*request);
}

}  // namespace qv
