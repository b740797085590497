#pragma once
// The published connection state.
//
// A VpnStatus has identity semantics: holders publish every value they are given, even one
// whose fields equal the previous value's, so listeners hear every publication. It therefore
// has no operator==; publish it as std::shared_ptr<const VpnStatus> where a holder compares.

#include "connection/errors/connection_status.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// "Not given" for the nullable texts of copyWith: one NUL followed by "vpn-status:left-out".
// Never part of a published value.
inline const std::string kVpnStatusLeftOut = std::string("\0vpn-status:left-out", 20);

struct VpnStatus {
  std::optional<std::string> error;  // a "vpn-error:" code text or a free message
  ConnectionStatus status = ConnectionStatus::disconnected;
  std::optional<std::string> location;
  std::optional<std::chrono::system_clock::time_point> connectedSince;

  // Any of the fields replaced. error and location: pass std::nullopt to clear them, leave
  // them at kVpnStatusLeftOut to keep them. status and connectedSince: std::nullopt keeps them
  // (copyWith never clears these two).
  VpnStatus copyWith(std::optional<ConnectionStatus> newStatus = std::nullopt,
                     std::optional<std::string> newError = kVpnStatusLeftOut,
                     std::optional<std::string> newLocation = kVpnStatusLeftOut,
                     std::optional<std::chrono::system_clock::time_point> newConnectedSince = std::nullopt) const;

  std::string toString() const;
};

// The status of no session: `disconnected`, every other field null.
inline const VpnStatus kDisconnectedStatus{};

// The phase is connected or reconnecting.
bool isLive(const VpnStatus& status);

}  // namespace qv
