#pragma once
// The hooks through which the service client ends a session that the backend refused, and the
// small view of the sign-in state they need. The sign-in area binds sessionHookPortProvider to
// its session controller; until it does, the port reports a signed-out session with nothing
// to clean up.

#include <functional>
#include <memory>

#include "auth/session/session_controller.h"
#include "platform/state/state.h"
#include "service/api/session_end_hooks.h"

namespace qv {

// The hooks tell the sign-in kinds apart as the session controller does.
using SessionKind = AuthKind;

class SessionHookPort {
 public:
  virtual ~SessionHookPort() = default;
  virtual SessionKind kind() const = 0;
  // After a refused refresh (tokens already cleared).
  virtual void revoked() = 0;
  // After a 401 with no stored pair.
  virtual void vanished() = 0;
};

class NoSessionHookPort final : public SessionHookPort {
 public:
  SessionKind kind() const override { return SessionKind::signedOut; }
  void revoked() override {}
  void vanished() override {}
};

extern const state::Provider<std::shared_ptr<SessionHookPort>> sessionHookPortProvider;

// onSessionRevokedProvider and onSessionVanishedProvider are the service client's.
using SignedInCheck = std::function<bool()>;

extern const state::Provider<std::function<bool()>> isSignedInCheckProvider;

}  // namespace qv
