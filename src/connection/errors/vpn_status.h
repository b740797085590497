#pragma once
// The published connection state.
//
//   auto failed = kDisconnectedStatus.withError({VpnErrorCode::portInUse, "xray gRPC API did not respond in 5s"});
//   auto shown = failed.withLocation("Amsterdam");      // none clears the location
//   if (status.error && status.error->code == VpnErrorCode::coreDied) ...
//
// Every value a holder publishes reaches its listeners, even one whose fields equal the previous
// value's (a second failure with the same code is a second failure): a notifier of VpnStatus
// never skips a value for being equal. operator== compares the fields, for those who ask.

#include "connection/errors/connection_status.h"
#include "connection/errors/vpn_error.h"

#include <chrono>
#include <optional>
#include <string>

namespace qv {

struct VpnStatus {
  // Read by the state container: each new value is a publication, whatever its fields.
  using PublishesEveryValue = void;

  std::optional<VpnError> error;
  ConnectionStatus status = ConnectionStatus::disconnected;
  std::optional<std::string> location;
  std::optional<std::chrono::system_clock::time_point> connectedSince;

  // The same status in another phase; error, location and time kept.
  VpnStatus withPhase(ConnectionStatus phase) const;
  // The session ended in `error`: the phase becomes error; location and time kept.
  VpnStatus withError(VpnError error) const;
  // No error; the phase kept.
  VpnStatus clearError() const;
  // The location replaced; none clears it.
  VpnStatus withLocation(std::optional<std::string> location) const;

  bool operator==(const VpnStatus&) const = default;
  // The error is written as its code text: "VpnStatus(error: vpn-error:core-died, status: …)".
  std::string toString() const;
};

// The status of no session: `disconnected`, every other field null.
inline const VpnStatus kDisconnectedStatus{};

// The phase is connected or reconnecting.
bool isLive(const VpnStatus& status);

// The code of the error the status shows, or none.
std::optional<VpnErrorCode> errorCodeOf(const VpnStatus& status);

}  // namespace qv
