/*
 * Measures how fast locations answer over TCP or QUIC. runTransportPass starts a few workers that
 * share one queue; each takes a location and hands it to probeLocationTransport, which probes its
 * addresses, with retries, and reduces the results to one reading for publish. Failures that tell
 * something about the location become readings. Failures of the machine's own network path travel
 * as TcpProbeFailure, which stops the whole pass. Latencies come from the monotonic clock, and the
 * time stamped on a reading from the wall clock.
 */
#include "probes/transport/transport_probes.h"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "probes/tally/probe_error_tally.h"
#include "probes/transport/socket_io.h"
#include "shell/log/app_log.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

async::WallTime nowWall() { return async::currentClock().now(); }
async::MonoTime nowMono() { return async::currentClock().monotonicNow(); }

// The code decides the failure kind and also appears in the text, as in "socket error 111";
// without a code the text is just "socket error".
LocationReadingPtr socketErrorReading(const LocationEntry& entry, std::optional<int> code) {
  return transportFailure(entry.host, entry.port, failureKindForErrno(code),
                          code ? fmt::format("socket error {}", *code) : std::string("socket error"), nowWall());
}

// Must be called from inside a catch block: it counts the exception being handled there, which
// std::current_exception() could not give elsewhere.
LocationReadingPtr probeErrorReading(const LocationEntry& entry, std::string_view label) {
  recordProbeError(label, std::current_exception());
  return transportFailure(entry.host, entry.port, PingFailureKind::other, "probe error", nowWall());
}

// A latency is required too, so callers may dereference latencyMs after this check.
bool isSuccess(const LocationReadingPtr& r) { return r && r->available && r->latencyMs.has_value(); }

// The process's one ordinary generator for connection ids.
std::uint8_t randomByte() {
  static std::mt19937 generator{std::random_device{}()};
  static std::uniform_int_distribution<int> byte(0, 255);
  return static_cast<std::uint8_t>(byte(generator));
}

}  // namespace

std::string connectionIdKey(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The step through std::uint8_t keeps a byte above 0x7f from being sign-extended where char is
  // signed: the bytes 0x0a 0xff give "0aff".
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  return out;
}

// Byte 5 holds the length of the destination id, which fills bytes 6 to 13; byte 14 holds the
// length of the source id, in bytes 15 to 22. Zeros pad the rest up to 1200 bytes. onReadable
// looks for the id in an answer at the same place, a length at byte 5 and the id from byte 6.
std::string quicProbeDatagram(const std::array<std::uint8_t, 8>& destinationId,
                              const std::array<std::uint8_t, 8>& sourceId) {
  std::string datagram(1200, '\0');
  datagram[0] = static_cast<char>(0xC0);
  datagram[1] = 0x1A;
  datagram[2] = 0x2A;
  datagram[3] = 0x3A;
  datagram[4] = 0x4A;
  datagram[5] = 8;
  for (std::size_t i = 0; i < 8; ++i) datagram[6 + i] = static_cast<char>(destinationId[i]);
  datagram[14] = 8;
  for (std::size_t i = 0; i < 8; ++i) datagram[15 + i] = static_cast<char>(sourceId[i]);
  return datagram;
}

// In doubt the pass counts as cancelled: a check that is not set or that throws gives true. A pass
// therefore has to supply a cancelCheck for its workers to take up a single location.
bool isPassCancelled(const TransportPass& pass) {
  if (!pass.cancelCheck) return true;
  try {
    return pass.cancelCheck();
  } catch (...) {
    return true;
  }
}

// Makes up to three attempts and returns the lowest latency, so 55, 40 and 48ms give 40. A failure
// after a success ends the run with the best so far. Before a success, up to `forgiven` failures
// are tolerated: with 1, a failure followed by 40 and 35 gives 35, and two failures in a row give
// the second. An exception from the probe is not caught here and ends the attempts.
async::Future<LocationReadingPtr> probeAddressWithRetries(SingleProbe probe, int forgiven) {
  LocationReadingPtr best;
  LocationReadingPtr lastFailure;
  int failures = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto probing = probe();
    LocationReadingPtr reading = co_await probing;
    if (isSuccess(reading)) {
      if (!best || *reading->latencyMs < *best->latencyMs) best = reading;
      continue;
    }
    if (best) co_return best;
    lastFailure = reading;
    if (++failures > forgiven) co_return reading;
    // The pause follows a forgiven failure only; successful attempts run back to back, and after
    // the last one there is nothing to wait for.
    if (attempt < 2) {
      auto pause = async::delay(200ms);
      co_await pause;
    }
  }
  co_return best ? best : lastFailure;
}

async::Future<LocationReadingPtr> tcpProbe(LocationEntry entry, std::string address) {
  try {
    const auto target = parseSocketAddress(address, static_cast<int>(entry.port));
    // Caught below, so a host name passed here ends as a "probe error" reading and is counted in
    // the tally.
    if (!target) throw std::invalid_argument("not a numeric address: " + address);
    const auto started = nowMono();
    auto connecting = tcpConnect(*target, kTransportProbeLimit);
    const TcpConnectResult result = co_await connecting;
    if (result.connected) {
      co_return transportSuccess(entry.host, entry.port, wholeMillis(started, nowMono()), nowWall());
    }
    if (result.timedOut) {
      co_return transportFailure(entry.host, entry.port, PingFailureKind::timeout, "timeout", nowWall());
    }
    co_return socketErrorReading(entry, result.errnoCode);
  } catch (...) {
    co_return probeErrorReading(entry, "tcp probe");
  }
}

// Dials through the given interface by way of `dial`. Unlike tcpProbe it may throw: the three
// outcomes in the switch concern the machine's own path, not the location, and leave as
// TcpProbeFailure.
async::Future<LocationReadingPtr> pinnedTcpProbe(LocationEntry entry, std::string address, EgressPin adapter,
                                                 PinnedDialOperation dial) {
  auto dialing = dial(PinnedDialArgs{.host = address,
                                     .port = static_cast<int>(entry.port),
                                     .interfaceName = adapter.name,
                                     .interfaceIndex = adapter.index,
                                     .timeout = kTransportProbeLimit});
  const PinnedDialResult result = co_await dialing;
  // Checked before the outcome, because an unreachable error sent back by the network says
  // something about this location only. Taken for a local failure, it would stop the pass for all
  // the others. The errno is in the low 16 bits of the code, which the mask extracts.
  if (result.code > 0 && (result.code & kAnsweredByNetworkMark) != 0) {
    co_return transportFailure(entry.host, entry.port, PingFailureKind::refused,
                               fmt::format("unreachable (errno {}, answered by the network)", result.code & 0xFFFF),
                               nowWall());
  }
  switch (result.outcome) {
    case PinnedDialOutcome::addressNotAvailable:
    case PinnedDialOutcome::networkUnreachable:
    case PinnedDialOutcome::blockedByFilter:
      throw TcpProbeFailure(result.outcome, result.code);
    default:
      co_return readingFromPinnedDial(entry, result.outcome, result.ms, result.code, nowWall());
  }
}

namespace {

// One QUIC probe's socket, sends and answer slot.
struct QuicProbeState {
  struct Outcome {
    std::optional<std::int64_t> ms;
    std::optional<int> errnoCode;
    bool timedOut = false;
  };
  async::Completer<Outcome> done;
  OwnedFd fd;
  FdWatch watch;
  async::Timer resendEarly;
  async::Timer resendLate;
  async::Timer limit;
  SocketAddress target;
  std::string targetText;
  async::MonoTime started;
  // Send times in microseconds since `started`, keyed by the source id in hex, so that an answer
  // can be matched to the datagram it belongs to.
  std::map<std::string, std::int64_t> sendMicros;
  std::int64_t latestSendMicros = 0;

  std::int64_t micros() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(nowMono() - started).count();
  }

  // Only the first ending counts. The watch goes before the descriptor is closed, and cancelling
  // the timers is enough here because their callbacks hold the state weakly.
  void finish(Outcome outcome) {
    if (done.isCompleted()) return;
    resendEarly.cancel();
    resendLate.cancel();
    limit.cancel();
    watch.reset();
    fd.reset();
    done.complete(std::move(outcome));
  }

  // Each send draws new ids, so resent datagrams can be told apart when an answer comes. The time
  // is noted before sendto, and a send that fails ends the whole probe with its errno.
  void send() {
    if (done.isCompleted()) return;
    std::array<std::uint8_t, 8> destinationId{};
    std::array<std::uint8_t, 8> sourceId{};
    for (auto& b : destinationId) b = randomByte();
    for (auto& b : sourceId) b = randomByte();
    latestSendMicros = micros();
    sendMicros[connectionIdKey(std::string_view(reinterpret_cast<const char*>(sourceId.data()), sourceId.size()))] =
        latestSendMicros;
    const std::string datagram = quicProbeDatagram(destinationId, sourceId);
    if (::sendto(fd.get(), datagram.data(), datagram.size(), 0, target.raw(), target.length) < 0) {
      finish({.errnoCode = errno});
    }
  }

  void onReadable(GIOCondition condition) {
    if (done.isCompleted()) return;
    char buffer[2048];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(fd.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      // Nothing to read yet, or an interrupted call: keep waiting, unless the watch reported an
      // error condition, in which case the probe ends.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if ((condition & G_IO_ERR) == 0) return;
      }
      finish({.errnoCode = errno});
      return;
    }
    SocketAddress source;
    std::memcpy(&source.storage, &from, std::min<std::size_t>(fromLength, sizeof source.storage));
    source.length = fromLength;
    // The socket is not connected, so datagrams from elsewhere can arrive too. Those are dropped
    // and the probe goes on waiting; the address is compared in its canonical text form.
    if (source.addressText() != targetText || source.port() != target.port()) return;
    // An answer must have the top bit of its first byte set, which marks a QUIC long header;
    // anything else is ignored.
    if (n < 1 || (static_cast<std::uint8_t>(buffer[0]) & 0x80) == 0) return;
    // Used when the answer carries no id that was sent from here; the latest send then gives the
    // shortest possible time.
    std::int64_t sentAt = latestSendMicros;
    if (n >= 6) {
      const auto idLength = static_cast<std::uint8_t>(buffer[5]);
      // The id must lie wholly within the bytes received. The answer's destination id is the
      // source id of the datagram it replies to: with sends at 0, 250 and 750ms, an answer at
      // 780ms to the second one counts as 530ms, not 30ms.
      if (idLength >= 1 && idLength <= 20 && n >= 6 + idLength) {
        const auto found = sendMicros.find(connectionIdKey(std::string_view(buffer + 6, idLength)));
        if (found != sendMicros.end()) sentAt = found->second;
      }
    }
    const double ms = static_cast<double>(micros() - sentAt) / 1000.0;
    finish({.ms = static_cast<std::int64_t>(std::llround(ms))});
  }
};

}  // namespace

async::Future<LocationReadingPtr> quicProbe(LocationEntry entry, std::string address) {
  try {
    const auto target = parseSocketAddress(address, static_cast<int>(entry.port));
    if (!target) throw std::invalid_argument("not a numeric address: " + address);
    auto state = std::make_shared<QuicProbeState>();
    state->target = *target;
    state->targetText = target->addressText();
    // Taken before anything can fail, so an early finish() reaches the co_await below like any
    // other outcome.
    auto outcomeFuture = state->done.future();
    // The wildcard of the target's own family, so an IPv6 entry is reachable at all.
    state->fd.reset(::socket(target->family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!state->fd) {
      state->finish({.errnoCode = errno});
    } else {
      const auto wildcard = parseSocketAddress(target->family() == AF_INET6 ? "::" : "0.0.0.0", 0);
      if (::bind(state->fd.get(), wildcard->raw(), wildcard->length) != 0) {
        state->finish({.errnoCode = errno});
      } else {
        // Send times are counted from here, so this must be set before the first send().
        state->started = nowMono();
        // The watch and the timers are members of the state; strong references in their callbacks
        // would keep it alive through itself.
        std::weak_ptr<QuicProbeState> weak = state;
        state->watch = FdWatch(state->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR),
                               [weak](GIOCondition c) {
                                 if (auto s = weak.lock()) s->onReadable(c);
                               });
        state->send();
        auto resend = [weak] {
          if (auto s = weak.lock()) s->send();
        };
        // A lost datagram does not fail the probe: it is sent again 250ms and 750ms after the
        // first, unless the probe has ended by then.
        state->resendEarly = async::Timer::oneShot(250ms, resend);
        state->resendLate = async::Timer::oneShot(750ms, resend);
        state->limit = async::Timer::oneShot(kTransportProbeLimit, [weak] {
          if (auto s = weak.lock()) s->finish({.timedOut = true});
        });
      }
    }
    // The state stays alive for as long as the probe waits.
    const QuicProbeState::Outcome outcome = co_await outcomeFuture;
    state.reset();
    if (outcome.ms) co_return transportSuccess(entry.host, entry.port, *outcome.ms, nowWall());
    if (outcome.timedOut) {
      co_return transportFailure(entry.host, entry.port, PingFailureKind::timeout, "timeout", nowWall());
    }
    co_return socketErrorReading(entry, outcome.errnoCode);
  } catch (...) {
    co_return probeErrorReading(entry, "quic probe");
  }
}

// Probes the usable addresses of one location and returns one reading for them, or throws
// TcpProbeFailure when a pinned dial failed on the machine's side.
async::Future<LocationReadingPtr> probeLocationTransport(LocationEntry entry, std::vector<std::string> addresses,
                                                         std::optional<EgressPin> adapter, PinnedDialOperation dial) {
  std::vector<std::string> usable;
  for (const auto& a : addresses) {
    // Port 0 serves only to test the text. A name that was not resolved is dropped here, and a
    // location left with no address reads as a dns failure.
    if (parseSocketAddress(a, 0)) usable.push_back(a);
  }
  if (usable.empty()) {
    co_return transportFailure(entry.host, entry.port, PingFailureKind::dns, "dns failure", nowWall());
  }
  const auto started = nowMono();
  const bool quic = entry.protocol == "hysteria2";
  // A lone address gets a second chance after one failure; in a pool of several, an address counts
  // as failed at its first failure unless it answered before.
  const int forgiven = usable.size() == 1 ? 1 : 0;

  std::vector<async::Future<LocationReadingPtr>> running;
  running.reserve(usable.size());
  for (const auto& address : usable) {
    SingleProbe probe = [entry, address, adapter, dial, quic]() -> async::Future<LocationReadingPtr> {
      // Checked before the adapter, so a hysteria2 location is probed without pinning; the worker
      // leaves such locations out while the tunnel is up.
      if (quic) return quicProbe(entry, address);
      if (adapter) return pinnedTcpProbe(entry, address, *adapter, dial);
      return tcpProbe(entry, address);
    };
    running.push_back(probeAddressWithRetries(std::move(probe), forgiven));
  }

  std::vector<LocationReadingPtr> results;
  std::optional<TcpProbeFailure> refusedByMachine;
  // A machine-side failure is kept until the other probes have been awaited, and only the first
  // one is thrown. It outweighs a success on another address.
  for (auto& one : running) {
    try {
      results.push_back(co_await one);
    } catch (const TcpProbeFailure& failure) {
      if (!refusedByMachine) refusedByMachine = failure;
    }
  }
  if (refusedByMachine) throw *refusedByMachine;

  // The fastest success wins. Without one, the first refused, config or tunnel failure is
  // preferred, since it says more than silence: timeout, refused, timeout gives refused. Failing
  // that, the last failure is returned.
  LocationReadingPtr best;
  LocationReadingPtr telling;
  LocationReadingPtr last;
  std::size_t failed = 0;
  for (const auto& r : results) {
    if (isSuccess(r)) {
      if (!best || *r->latencyMs < *best->latencyMs) best = r;
      continue;
    }
    ++failed;
    last = r;
    if (!telling && r->failureKind &&
        (*r->failureKind == PingFailureKind::refused || *r->failureKind == PingFailureKind::config ||
         *r->failureKind == PingFailureKind::tunnel)) {
      telling = r;
    }
  }
  const std::size_t n = usable.size();
  // Written for pools only, and also when none of the addresses answered. With 3 addresses and 1
  // failure it says "only 2 of 3" and "~1 in 3".
  if (failed > 0 && n >= 2) {
    appLogWrite("ping",
                fmt::format("\"{}\": only {} of {} entry addresses answered (pool dialled in {}ms). The entry domain is a "
                            "mixed pool; connect commits to ONE address and cannot walk the list, so ~{} in {} connects "
                            "will dial a member that is not serving this protocol.",
                            entry.name, n - failed, n, wholeMillis(started, nowMono()), failed, n),
                AppLogLevel::warning);
  }
  if (best) co_return best;
  co_return telling ? telling : last;
}

namespace {

// Several of these run on one pass and share its queue and abortSlot. The pointer is taken by
// value so that the pass outlives each co_await.
async::Future<void> transportPassWorker(std::shared_ptr<TransportPass> pass) {
  while (!pass->queue.empty() && !pass->abortSlot) {
    if (isPassCancelled(*pass)) co_return;
    // No co_await stands between reading the front and removing it, so two workers on the main
    // loop cannot take the same location.
    LocationEntry entry = std::move(pass->queue.front());
    pass->queue.pop_front();
    if (pass->tunnelUp && entry.protocol == "hysteria2") {
      // A UDP probe cannot be bound to the physical interface: the location keeps its reading.
      ++pass->skippedHysteria2;
      continue;
    }
    std::vector<std::string> addresses;
    if (const auto found = pass->entryAddresses.find(entry.host);
        found != pass->entryAddresses.end() && !found->second.empty()) {
      addresses = found->second;
    } else {
      // With no resolved addresses the host itself is tried; this works for a numeric host, and a
      // name ends as a dns failure.
      addresses = {entry.host};
    }
    LocationReadingPtr reading;
    try {
      auto probing = probeLocationTransport(entry, std::move(addresses), pass->pinnedAdapter, pass->pinnedDial);
      reading = co_await probing;
    } catch (const TcpProbeFailure& failure) {
      // The first machine-side failure fills the slot. The other workers see it after their
      // current probe and stop as well.
      if (!pass->abortSlot) pass->abortSlot = failure;
      co_return;
    }
    // Checked again because the pass may have been aborted or cancelled during the probe; such a
    // late reading is dropped, not published.
    if (pass->abortSlot || isPassCancelled(*pass)) co_return;
    if (pass->publish) pass->publish(entry, reading);
  }
}

}  // namespace

// Runs the transport workers alongside the optional config pass and returns when both have ended.
// Errors are held back until then, so no worker is left running on the pass when one is thrown.
async::Future<void> runTransportPass(std::shared_ptr<TransportPass> pass) {
  async::Future<void> configRun;
  if (pass->configPass && pass->configPass->start) {
    try {
      configRun = pass->configPass->start();
    } catch (...) {
      // A config pass that fails to start must not keep the workers from measuring; its error is
      // kept in a failed future and surfaces at the end.
      configRun = async::makeFailed<void>(std::current_exception());
    }
  }
  pass->queue.assign(pass->locations.begin(), pass->locations.end());
  // No more workers than locations. An empty list starts none, but the handoff is still closed and
  // the config run awaited.
  const std::size_t n = std::min(kTransportPassWorkers, pass->locations.size());
  std::vector<async::Future<void>> workers;
  workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers.push_back(transportPassWorker(pass));

  std::exception_ptr workerError;
  for (auto& worker : workers) {
    try {
      co_await worker;
    } catch (...) {
      if (!workerError) workerError = std::current_exception();
    }
  }
  // Closed once the workers have ended and no more readings can follow, and before the config run
  // is awaited, so that a run waiting for this signal can finish.
  if (pass->configPass && pass->configPass->closeHandoff) pass->configPass->closeHandoff();

  std::exception_ptr configError;
  // Without a config pass the future was never assigned, and there is nothing to await.
  if (configRun.valid()) {
    try {
      co_await configRun;
    } catch (...) {
      configError = std::current_exception();
    }
  }
  // When several things failed, one error is thrown: the machine-side failure first, then the
  // first worker error, then that of the config run.
  if (pass->abortSlot) throw *pass->abortSlot;
  if (workerError) std::rethrow_exception(workerError);
  if (configError) std::rethrow_exception(configError);
}

}  // namespace qv
