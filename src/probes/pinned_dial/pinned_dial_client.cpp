/*
 * Hands dials to a worker thread and matches its replies to the waiting callers by id. A dial
 * first waits for the worker's request port, then registers itself and posts its request; the
 * reply or the closing of the client completes it. One client is shared through a slot, and
 * closing it empties the slot so that the next use starts another. Raw codes become outcomes at
 * the end, where -1 stands for a dial that got no answer from the system.
 */
#include "probes/pinned_dial/pinned_dial_client.h"

#include <climits>
#include <stdexcept>
#include <variant>

#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "probes/tally/probe_error_tally.h"

namespace qv {

namespace {

std::shared_ptr<PinnedDialClient>& clientSlot() {
  static std::shared_ptr<PinnedDialClient> slot;
  return slot;
}

// Added to the dial's own timeout, so the worker can report a timed out connect before the caller
// stops waiting: a 3 s dial is awaited for 5 s.
constexpr std::chrono::milliseconds kReplyAllowance{2000};

}  // namespace

std::shared_ptr<PinnedDialClient> PinnedDialClient::start(std::optional<LibcSockets> bindings) {
  std::shared_ptr<PinnedDialClient> client(new PinnedDialClient());
  // A request port that never comes is not an error of its own: the dials waiting on it
  // answer -1 instead.
  client->requestPort_.future().onComplete([](const async::Future<void>& done) { (void)done.error(); });
  try {
    client->worker_ = std::make_unique<PinnedDialWorkerThread>(
        "pinned-dial", [bindings](PinnedDialWorkerThread::Port& port) { pinnedDialWorkerEntry(port, bindings); });
  } catch (const std::exception& error) {
    client->failRequestPort(error.what());
    client->close();
    return client;
  }
  // Whatever the worker died of has been answered for by then: its dials answered -1.
  client->worker_->finished().onComplete([](const async::Future<void>& done) { (void)done.error(); });
  // The callbacks hold the client weakly: the client owns this subscription, and a strong
  // reference would keep it alive through its own member.
  std::weak_ptr<PinnedDialClient> weak = client;
  client->messages_ = client->worker_->messages().listen(
      [weak](const PinnedDialWorkerMessage& message) {
        if (auto self = weak.lock()) self->onMessage(message);
      },
      {},
      [weak] {
        if (auto self = weak.lock()) self->onWorkerGone();
      });
  return client;
}

PinnedDialClient::~PinnedDialClient() {
  // The worker honours a stop within one poll cycle, so the join is short.
  worker_.reset();
}

void PinnedDialClient::onMessage(const PinnedDialWorkerMessage& message) {
  if (std::holds_alternative<PinnedDialRequestPortOpen>(message)) {
    requestPort_.complete();
    return;
  }
  const auto& reply = std::get<PinnedDialReply>(message);
  const auto it = waiting_.find(reply.id);
  // A reply whose id is not waiting is dropped.
  if (it == waiting_.end()) return;
  auto pending = std::move(it->second);
  waiting_.erase(it);
  pending.complete(RawDialResult{reply.code, reply.elapsedMicros});
}

void PinnedDialClient::onWorkerGone() {
  failRequestPort("dial worker");
  close();
}

void PinnedDialClient::failRequestPort(const std::string& why) {
  // Start, the worker's end and close can each get here, and a completer may be completed just
  // once, so later calls do nothing.
  if (!requestPort_.isCompleted()) requestPort_.completeError(std::runtime_error(why));
}

async::Future<RawDialResult> PinnedDialClient::dial(Ipv4Address address, int port, int reserved, int timeoutMs,
                                                    std::string interfaceName) {
  // Keeps the client alive while this coroutine is suspended, even if the slot lets go of it.
  auto self = shared_from_this();
  try {
    auto portOpen = requestPort_.future();
    co_await portOpen;
  } catch (...) {
    co_return RawDialResult{-1, 0};
  }
  // The port may have opened and the client closed before this coroutine resumed; a request
  // registered now would miss the sweep in close and never be answered.
  if (closed_) co_return RawDialResult{-1, 0};
  for (const int byte : address) {
    if (byte < 0 || byte > 255) co_return RawDialResult{-1, 0};
  }
  const int id = nextId_++;
  async::Completer<RawDialResult> pending;
  // Registered before posting, so the reply is sure to find its entry.
  waiting_.emplace(id, pending);
  worker_->post(PinnedDialRequest{id, address, port, reserved, std::move(interfaceName), timeoutMs});
  auto reply = pending.future();
  co_return co_await reply;
}

void PinnedDialClient::close() {
  if (closed_) return;
  // Set before anything else, so a nested or repeated close returns at once and dials resuming
  // later see it.
  closed_ = true;
  auto& slot = clientSlot();
  // The slot is cleared only if it still holds this client; a successor already placed there
  // stays.
  if (slot.get() == this) slot.reset();
  messages_.cancel();
  failRequestPort("dial worker");
  // The waiting dials are moved to a local first, so the loop does not walk a map that resumed
  // callers could reach.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, pending] : waiting) pending.complete(RawDialResult{-1, 0});
  if (worker_) worker_->stop();
  // Close may run inside the worker stream's own callback; the client (and the worker it
  // joins) goes a microtask later, outside it.
  if (auto self = weak_from_this().lock()) async::scheduleMicrotask([self] {});
}

void PinnedDialClient::endWorkerForTests() {
  if (worker_) worker_->stop();
}

std::shared_ptr<PinnedDialClient> pinnedDialClient() {
  auto& slot = clientSlot();
  if (!slot) slot = PinnedDialClient::start();
  return slot;
}

void resetPinnedDialClientForTests() {
  // A copy, not a reference: close empties the slot, and the client must survive that call.
  auto client = clientSlot();
  if (client) client->close();
  clientSlot().reset();
}

async::Future<RawDialResult> awaitPinnedDial(async::Future<RawDialResult> dialing, std::chrono::milliseconds limit) {
  return async::timeout(std::move(dialing), limit);
}

PinnedDialResult pinnedDialResultOf(const RawDialResult& raw) {
  // -1 is this client's own mark and no errno, so it is caught before the errno mapping and
  // reported with code 0.
  if (raw.code == -1) return {std::nullopt, PinnedDialOutcome::failed, 0};
  const PinnedDialOutcome outcome = outcomeForErrno(raw.code);
  std::optional<std::int64_t> ms;
  // Rounds microseconds to the nearest millisecond, halves away from zero: 1499 gives 1, 1500
  // gives 2 and -1500 gives -2.
  if (outcome == PinnedDialOutcome::ok) ms = raw.elapsedMicros >= 0 ? (raw.elapsedMicros + 500) / 1000 : -((-raw.elapsedMicros + 500) / 1000);
  return {ms, outcome, raw.code};
}

async::Future<PinnedDialResult> pinnedDial(PinnedDialArgs args) {
  // A missing interface name is treated like an unparsable host: the dial is unsupported, and no
  // worker is started for it.
  const auto address = args.interfaceName.empty() ? std::nullopt : parseIpv4(args.host);
  if (!address || args.port < 0 || args.port > 65535) {
    co_return PinnedDialResult{std::nullopt, PinnedDialOutcome::unsupported, 0};
  }
  try {
    const auto timeout = std::max(args.timeout, std::chrono::milliseconds(0));
    // Clamped before narrowing, as a longer timeout would not fit the int the request carries; a
    // negative one has already become 0.
    const int timeoutMs = static_cast<int>(std::min<std::int64_t>(timeout.count(), INT_MAX));
    auto client = pinnedDialClient();
    auto dialing = client->dial(*address, args.port, 0, timeoutMs, args.interfaceName);
    auto bounded = awaitPinnedDial(dialing, timeout + kReplyAllowance);
    const RawDialResult raw = co_await bounded;
    co_return pinnedDialResultOf(raw);
  } catch (...) {
    recordProbeError("latency dial", std::current_exception());
    co_return PinnedDialResult{std::nullopt, PinnedDialOutcome::failed, 0};
  }
}

}  // namespace qv
