#pragma once
// The values of a TCP connect bound to one network interface: what the client asks of the
// pinned-dial worker, what the worker answers, and what callers of pinnedDial get back.
//
// Result codes of the worker: 0 connected (confirmed by getpeername); a positive code below
// 65536 is the errno of the step that failed, or the socket's SO_ERROR after the connect ran
// (110 also for the worker's own deadline); 65536 + 100/101/113 is ENETDOWN, ENETUNREACH or
// EHOSTUNREACH answered by the network after the connect was under way (bit 0x10000 tells it
// from the same errno returned at once); -1 is a failure without an OS error.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// How many dials one worker has in flight at most; further requests wait in order.
inline constexpr std::size_t kPinnedDialMaxInFlight = 64;
// Marks an SO_ERROR that the network answered after the connect had started.
inline constexpr int kAnsweredByNetworkMark = 0x10000;

using Ipv4Address = std::array<int, 4>;

// Client to worker, one per dial.
struct PinnedDialRequest {
  int id = 0;                // 0 for a client's first request, then +1 per request
  Ipv4Address address{};     // dotted order, each 0..255
  int port = 0;
  int reserved = 0;          // always 0; the worker ignores it
  std::string interfaceName;
  int timeoutMs = 0;
  bool operator==(const PinnedDialRequest&) const = default;
};

// Worker to client, one per request.
struct PinnedDialReply {
  int id = 0;
  int code = 0;
  std::int64_t elapsedMicros = 0;  // from just before connect to the result; 0 unless code is 0
  bool operator==(const PinnedDialReply&) const = default;
};

// What the client's dial hands back: the worker's code and time, or (-1, 0).
struct RawDialResult {
  int code = -1;
  std::int64_t elapsedMicros = 0;
  bool operator==(const RawDialResult&) const = default;
};

enum class PinnedDialOutcome {
  ok,
  blockedByFilter,
  addressNotAvailable,
  networkUnreachable,
  timedOut,
  refused,
  failed,
  unsupported,  // the dial was not attempted
};
std::string_view toString(PinnedDialOutcome outcome);

// The outcome of a worker code; the 0x10000 mark is dropped first.
PinnedDialOutcome outcomeForErrno(int code);

struct PinnedDialResult {
  std::optional<std::int64_t> ms;  // only for ok
  PinnedDialOutcome outcome = PinnedDialOutcome::failed;
  int code = 0;  // the raw code with its mark; 0 when not attempted or when the worker said -1
  bool operator==(const PinnedDialResult&) const = default;
  std::string toString() const;
};

// "a.b.c.d" with each part a whole number 0..255; none for anything else (host names too).
std::optional<Ipv4Address> parseIpv4(std::string_view text);

// The machine itself refused to dial out through the pinned interface; raised by the pinned
// TCP probe, it aborts a whole transport pass.
class TcpProbeFailure : public std::runtime_error {
 public:
  TcpProbeFailure(PinnedDialOutcome outcome, int code);
  PinnedDialOutcome outcome() const { return outcome_; }
  int code() const { return code_; }

 private:
  PinnedDialOutcome outcome_;
  int code_;
};

}  // namespace qv
