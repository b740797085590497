#pragma once
// The hooks through which the service client ends a session that the backend refused, and the
// small view of the sign-in state they need. The sign-in area binds sessionHookPortProvider to
// its session controller; until it does, the port reports a signed-out session with nothing
// to clean up.

#include <functional>
#include <memory>
#include <string>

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
  virtual void setSignedOut() = 0;
  // The single-flight purge after the session ended elsewhere; not awaited by the hooks.
  virtual void revokeSessionOnce(const std::string& reason) = 0;
};

class NoSessionHookPort final : public SessionHookPort {
 public:
  SessionKind kind() const override { return SessionKind::signedOut; }
  void setSignedOut() override {}
  void revokeSessionOnce(const std::string&) override {}
};

extern const state::Provider<std::shared_ptr<SessionHookPort>> sessionHookPortProvider;

// onSessionRevokedProvider and onSessionVanishedProvider are the service client's.
using SignedInCheck = std::function<bool()>;

extern const state::Provider<std::function<bool()>> isSignedInCheckProvider;

inline constexpr std::string_view kRevokedReason = "session revoked mid-use — 401, refresh refused by the backend";
inline constexpr std::string_view kVanishedReason = "the stored session vanished mid-use — 401 with no pair on disk";

// After a refused refresh (tokens already cleared): signs out unless this is a guest session.
void onSessionRevoked(SessionHookPort& port);
// After a 401 with no stored pair: signs out only while signed in.
void onSessionVanished(SessionHookPort& port);

}  // namespace qv
