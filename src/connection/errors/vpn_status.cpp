#include "connection/errors/vpn_status.h"

#include "platform/json/data_class.h"

namespace qv {

VpnStatus VpnStatus::copyWith(std::optional<ConnectionStatus> newStatus, std::optional<std::string> newError,
                              std::optional<std::string> newLocation,
                              std::optional<std::chrono::system_clock::time_point> newConnectedSince) const {
  VpnStatus next = *this;
  if (newStatus) next.status = *newStatus;
  if (newError != kVpnStatusLeftOut) next.error = std::move(newError);
  if (newLocation != kVpnStatusLeftOut) next.location = std::move(newLocation);
  if (newConnectedSince) next.connectedSince = newConnectedSince;
  return next;
}

std::string VpnStatus::toString() const {
  return DataString("VpnStatus")
      .field("error", error)
      .field("status", status)
      .field("location", location)
      .field("connectedSince", connectedSince)
      .str();
}

bool isLive(const VpnStatus& status) { return isLivePhase(status.status); }

}  // namespace qv
