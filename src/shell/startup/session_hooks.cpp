#include "shell/startup/session_hooks.h"

namespace qv {

void onSessionRevoked(SessionHookPort& port) {
  if (port.kind() == SessionKind::guest) return;
  port.setSignedOut();
  port.revokeSessionOnce(std::string(kRevokedReason));
}

void onSessionVanished(SessionHookPort& port) {
  if (port.kind() != SessionKind::signedIn) return;
  port.setSignedOut();
  port.revokeSessionOnce(std::string(kVanishedReason));
}

}  // namespace qv
