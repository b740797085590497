#include "connection/errors/connection_status.h"

namespace qv {

std::string_view toString(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::disconnected: return "disconnected";
    case ConnectionStatus::preparing: return "preparing";
    case ConnectionStatus::starting: return "starting";
    case ConnectionStatus::connected: return "connected";
    case ConnectionStatus::reconnecting: return "reconnecting";
    case ConnectionStatus::stopping: return "stopping";
    case ConnectionStatus::error: return "error";
  }
  return "disconnected";
}

ConnectionStatus connectionStatusFromText(std::string_view text) {
  for (auto status : {ConnectionStatus::disconnected, ConnectionStatus::preparing, ConnectionStatus::starting,
                      ConnectionStatus::connected, ConnectionStatus::reconnecting, ConnectionStatus::stopping,
                      ConnectionStatus::error}) {
    if (toString(status) == text) return status;
  }
  return ConnectionStatus::disconnected;
}

bool isTransitional(ConnectionStatus status) {
  return status == ConnectionStatus::preparing || status == ConnectionStatus::starting ||
         status == ConnectionStatus::reconnecting || status == ConnectionStatus::stopping;
}

bool isLivePhase(ConnectionStatus status) {
  return status == ConnectionStatus::connected || status == ConnectionStatus::reconnecting;
}

}  // namespace qv
