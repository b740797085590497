#pragma once
// The sign-in state as the rest of the application reads it. The sign-in area's controller
// replaces the build below when it lands (the restore of the session at launch); until then
// every run starts signed out after one turn of the main loop, the way a restore that finds no
// stored session would, and the state changes only through setAuthState.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/state.h"

namespace qv {

enum class AuthKind { signedOut, failed, emailNotVerified, signedIn, signingIn, guest };

const char* toString(AuthKind kind);

struct AuthState {
  AuthKind kind = AuthKind::signedOut;
  std::string email;   // e-mail not verified only
  std::string userId;  // signed in only
  bool operator==(const AuthState&) const = default;
  std::string toString() const;
};

class SessionController : public state::AsyncNotifier<AuthState> {
 public:
  async::Future<AuthState> build() override;
  // Publishes `next`; a restore still running then ends with it too.
  void setAuthState(AuthState next);
  void setLoading() { setState(state::AsyncValue<AuthState>::loading()); }
  // When signed in, fetches the user again; the resume refresh calls it without waiting.
  async::Future<void> refreshCurrentUser();
  int userRefreshes() const { return userRefreshes_; }

 private:
  int userRefreshes_ = 0;
  std::shared_ptr<std::optional<AuthState>> chosen_ = std::make_shared<std::optional<AuthState>>();
};

inline const auto sessionProvider = state::asyncNotifierProvider<SessionController>();

// The signed-in user's id, empty while nobody is signed in.
inline const auto signedInUserIdProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  if (!auth.hasValue() || auth.value().kind != AuthKind::signedIn) return std::string();
  return auth.value().userId;
});

bool isGuestSession(const state::AsyncValue<AuthState>& auth);

}  // namespace qv

template <>
struct std::hash<qv::AuthState> {
  std::size_t operator()(const qv::AuthState& s) const noexcept;
};
