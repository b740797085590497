#pragma once
// Dials bound to a network interface, from the main loop: pinnedDial validates the target,
// hands it to the process's one PinnedDialClient, bounds the wait and maps the worker's code.
//
//   auto dialing = pinnedDial({.host = "1.1.1.1", .port = 443, .interfaceName = "eth0"});
//   const PinnedDialResult result = co_await dialing;
//   if (result.outcome == PinnedDialOutcome::ok) use(*result.ms);
//
// The client spawns the "pinned-dial" worker thread on first use, numbers the requests and
// routes each reply to its caller by id. When the worker is gone, every dial waiting on it
// answers (-1, 0) and the next pinnedDial makes a new client with a new worker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "probes/pinned_dial/pinned_dial_types.h"
#include "probes/pinned_dial/pinned_dial_worker.h"

namespace qv {

class PinnedDialClient : public std::enable_shared_from_this<PinnedDialClient> {
 public:
  // Spawns the worker with these C library bindings (none: it answers every dial -1). A
  // worker that cannot be spawned leaves the client closed, its request port failed.
  static std::shared_ptr<PinnedDialClient> start(std::optional<LibcSockets> bindings = LibcSockets::linked());
  ~PinnedDialClient();
  PinnedDialClient(const PinnedDialClient&) = delete;
  PinnedDialClient& operator=(const PinnedDialClient&) = delete;

  // One request and its reply: (code, elapsedMicros), or (-1, 0) when the worker is not
  // there to answer.
  async::Future<RawDialResult> dial(Ipv4Address address, int port, int reserved, int timeoutMs,
                                    std::string interfaceName);

  // Answers every waiting dial (-1, 0) and lets the worker go; a second close does nothing.
  void close();
  bool isClosed() const { return closed_; }
  // Completes once the worker has announced its port; fails with "dial worker" when the
  // worker went first.
  async::Future<void> requestPort() const { return requestPort_.future(); }
  std::size_t waitingCount() const { return waiting_.size(); }

  // Tests only: the worker thread ends as if it had died, its dials in flight unanswered.
  void endWorkerForTests();

 private:
  PinnedDialClient() = default;
  void onMessage(const PinnedDialWorkerMessage& message);
  void onWorkerGone();
  void failRequestPort(const std::string& why);

  std::unique_ptr<PinnedDialWorkerThread> worker_;
  async::Subscription messages_;
  async::Completer<void> requestPort_;
  std::map<int, async::Completer<RawDialResult>> waiting_;
  int nextId_ = 0;
  bool closed_ = false;
};

// The process's client; makes and starts one when there is none.
std::shared_ptr<PinnedDialClient> pinnedDialClient();

// Tests only: closes the process's client, so the next dial spawns a fresh worker (in the
// network namespace the calling thread is in then).
void resetPinnedDialClientForTests();

struct PinnedDialArgs {
  std::string host;           // a dotted IPv4 literal
  int port = 0;
  std::string interfaceName;  // the interface the socket is bound to
  int interfaceIndex = 0;     // accepted for callers that know it; the Linux dial needs the name only
  std::chrono::milliseconds timeout{3000};
};

// The dial's outcome, time and code. An empty interface name, a host that is not an IPv4
// literal or a port outside 0..65535 is `unsupported` without a request; no reply within
// the time-out + 2 s, or any other error, is `failed` and counted as "latency dial".
async::Future<PinnedDialResult> pinnedDial(PinnedDialArgs args);

// A dial as the probes are given it: pinnedDial, or a stand-in of a test.
using PinnedDialOperation = std::function<async::Future<PinnedDialResult>(PinnedDialArgs)>;

// The caller's view of a worker answer: -1 is `failed` with code 0; otherwise the outcome of
// the code, the code kept as it came, and for `ok` the time in whole milliseconds (rounded
// half away from zero).
PinnedDialResult pinnedDialResultOf(const RawDialResult& raw);

// The wait for one dial of the client, bounded by `limit`.
async::Future<RawDialResult> awaitPinnedDial(async::Future<RawDialResult> dialing, std::chrono::milliseconds limit);

}  // namespace qv
