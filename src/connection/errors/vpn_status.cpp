/*
 * Builds new status values from old ones: each helper copies the whole status, changes the copy
 * and returns it, so the original stays as it was and calls can be chained.
 */
#include "connection/errors/vpn_status.h"

#include "platform/json/data_class.h"

namespace qv {

std::string VpnError::toString() const {
  return DataString("VpnError").field("code", std::string(codeText(code))).field("detail", detail).str();
}

VpnStatus VpnStatus::withPhase(ConnectionStatus phase) const {
  VpnStatus next = *this;
  next.status = phase;
  return next;
}

VpnStatus VpnStatus::withError(VpnError e) const {
  VpnStatus next = *this;
  next.status = ConnectionStatus::error;
  next.error = std::move(e);
  return next;
}

// Only the error goes: after withError the phase is still error, so leaving that phase takes a
// withPhase call as well.
VpnStatus VpnStatus::clearError() const {
  VpnStatus next = *this;
  next.error.reset();
  return next;
}

VpnStatus VpnStatus::withLocation(std::optional<std::string> newLocation) const {
  VpnStatus next = *this;
  next.location = std::move(newLocation);
  return next;
}

std::string VpnStatus::toString() const {
  std::optional<std::string> code;
  // codeText is asked only when an error is present; otherwise the optional stays empty.
  if (error) code = std::string(codeText(error->code));
  return DataString("VpnStatus")
      .field("error", code)
      .field("status", status)
      .field("location", location)
      .field("connectedSince", connectedSince)
      .str();
}

bool isLive(const VpnStatus& status) { return isLivePhase(status.status); }

std::optional<VpnErrorCode> errorCodeOf(const VpnStatus& status) {
  if (!status.error) return std::nullopt;
  return status.error->code;
}

}  // namespace qv
