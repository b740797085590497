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

const state::Provider<std::shared_ptr<SessionHookPort>> sessionHookPortProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<SessionHookPort> { return std::make_shared<NoSessionHookPort>(); });

const state::Provider<std::function<bool()>> isSignedInCheckProvider =
    state::provider([](state::Ref&) { return SignedInCheck([] { return false; }); });

}  // namespace qv
