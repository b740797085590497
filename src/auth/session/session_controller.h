#pragma once
// The sign-in state as the rest of the application reads it. The sign-in area's controller
// replaces the build below when it lands (the restore of the session at launch); until then
// every run starts signed out after one turn of the main loop, the way a restore that finds no
// stored session would, and the state changes only through setAuthState.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "locations/guest/guest_link.h"
#include "locations/guest/guest_link_check.h"
#include "platform/state/state.h"

namespace qv {

enum class AuthKind { signedOut, failed, emailNotVerified, signedIn, signingIn, guest };

const char* toString(AuthKind kind);

struct AuthState {
  AuthKind kind = AuthKind::signedOut;
  std::string email;   // e-mail not verified only
  std::string userId;  // signed in only
  std::optional<GuestLinkStore> guestLinks;  // guest only: the links the device holds
  bool operator==(const AuthState&) const = default;
  std::string toString() const;
};

class SessionController;

// What the session needs of guest mode: the stored links at launch and the addition of a
// link. The guest-link area binds its own port at start-up; the stand-in knows no links.
class GuestSessionPort {
 public:
  virtual ~GuestSessionPort() = default;
  // The stored guest links, or none; never fails.
  virtual async::Future<std::optional<GuestLinkStore>> restoreGuestLinks() = 0;
  // None on success (the controller is then in guest mode), else why the link was not added.
  virtual async::Future<std::optional<GuestEntryError>> addGuestLink(SessionController& controller, std::string link) = 0;
};

class NoGuestSessionPort final : public GuestSessionPort {
 public:
  async::Future<std::optional<GuestLinkStore>> restoreGuestLinks() override {
    return async::makeReady(std::optional<GuestLinkStore>());
  }
  async::Future<std::optional<GuestEntryError>> addGuestLink(SessionController&, std::string) override {
    return async::makeReady(std::optional<GuestEntryError>(GuestEntryError::storageUnavailable));
  }
};

inline const auto guestSessionPortProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<GuestSessionPort> { return std::make_shared<NoGuestSessionPort>(); });

class SessionController : public state::AsyncNotifier<AuthState> {
 public:
  async::Future<AuthState> build() override;
  // Adds a checked guest link: pulled once, stored, and the session in guest mode with it.
  async::Future<std::optional<GuestEntryError>> addGuestLink(std::string link);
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

// The guest links of the session in guest mode; none in every other state.
inline const auto guestLinksProvider = state::provider([](state::Ref& ref) {
  const auto& auth = ref.watch(sessionProvider);
  if (!auth.hasValue() || auth.value().kind != AuthKind::guest) return std::optional<GuestLinkStore>();
  return auth.value().guestLinks;
});

}  // namespace qv

template <>
struct std::hash<qv::AuthState> {
  std::size_t operator()(const qv::AuthState& s) const noexcept;
};
