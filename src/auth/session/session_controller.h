#pragma once
// The one owner of the application's sign-in state. It restores the session at launch,
// records completed sign-ins, refreshes the signed-in user, reacts to the service client's
// session-end hooks and runs the sign-out road with the wipe of the account's traces.
//
//   auto session = container.read(sessionProvider.notifier());
//   auto attempt = session->runSignInAttempt([&]() -> async::Future<void> { ... completeSignIn ... },
//                                            {.email = email});
//
// Work that may outlive a sign-out remembers sessionGeneration() and drops its result when a
// wipe has raised it.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session/auth_state.h"
#include "locations/guest/guest_link.h"
#include "locations/guest/guest_link_check.h"
#include "platform/async/coalesced_run.h"
#include "platform/async/future.h"
#include "platform/async/serial_chain.h"
#include "platform/state/state.h"
#include "service/errors/api_error.h"
#include "service/models/auth/sign_in_records.h"

namespace qv {

class SessionController;
class UserProfileCache;

// How the removal of a guest link ended: done (guest mode goes on with the others, or ended
// with the last), nothing to do outside guest mode, or stopped because the keyring did not
// take the remaining links (the link stays, as it would come back at the next start).
enum class GuestLinkRemoval { removed, notInGuestMode, notSaved };

// What the session needs of guest mode: the addition of a link. The guest-link area binds its
// own port at start-up; the stand-in adds nothing.
class GuestSessionPort {
 public:
  virtual ~GuestSessionPort() = default;
  // The stored guest links, or none; never fails.
  virtual async::Future<std::optional<GuestLinkStore>> restoreGuestLinks() = 0;
  // None on success (the controller is then in guest mode), else why the link was not added.
  virtual async::Future<std::optional<GuestEntryError>> addGuestLink(SessionController& controller, std::string link) = 0;
  // Removes the link of that id, on the write chain, with what the device kept for it.
  virtual async::Future<GuestLinkRemoval> removeGuestLink(SessionController& controller, std::int64_t id) = 0;

  // Every write of the stored guest links runs on this chain, one after another: a link's
  // addition, the refresh of a link's title and expiry, a link's removal. Each one reads the
  // stored links in its own turn, edits what it finds there and publishes the session's guest
  // state with what it wrote, so that no edit writes back a link another one removed.
  async::SerialChain& guestLinkWrites() { return guestLinkWrites_; }

 private:
  async::SerialChain guestLinkWrites_;
};

class NoGuestSessionPort final : public GuestSessionPort {
 public:
  async::Future<std::optional<GuestLinkStore>> restoreGuestLinks() override {
    return async::makeReady(std::optional<GuestLinkStore>());
  }
  async::Future<std::optional<GuestEntryError>> addGuestLink(SessionController&, std::string) override {
    return async::makeReady(std::optional<GuestEntryError>(GuestEntryError::storageUnavailable));
  }
  async::Future<GuestLinkRemoval> removeGuestLink(SessionController&, std::int64_t) override {
    return async::makeReady(GuestLinkRemoval::notInGuestMode);
  }
};

extern const state::Provider<std::shared_ptr<GuestSessionPort>> guestSessionPortProvider;

inline constexpr std::string_view kSignedOutReason = "signed out on this device (Выйти or a password change)";
inline constexpr std::string_view kOwedSignOutReason = "owed sign-out finished at startup";
inline constexpr std::string_view kRevokedAtLaunchReason = "revoked at launch — /me 401, refresh refused by the backend";
inline constexpr std::string_view kRefusedAtLaunchReason = "account refused at launch — /me 403 ";
inline constexpr std::string_view kRefusedMidSessionReason = "account refused mid-session — /me 403 ";
inline constexpr std::string_view kGuestEndedReason = "guest session ended";
inline constexpr std::string_view kSessionRevokedReason = "session revoked mid-use — 401, refresh refused by the backend";
inline constexpr std::string_view kSessionVanishedReason = "the stored session vanished mid-use — 401 with no pair on disk";

struct SignInAttemptOptions {
  bool rethrow = false;
  // Answers true when it handled the failure (and set the state itself).
  std::function<bool(const ApiException&)> onApiError;
  std::optional<std::string> email;
};

struct WipeOptions {
  bool clearCaches = true;
  bool teardownTunnel = true;
};

class SessionController : public state::AsyncNotifier<AuthState> {
 public:
  // The provider's build: restoreSession.
  async::Future<AuthState> build() override;

  async::Future<AuthState> restoreSession();
  // The cached user signed in, else signed out; the tokens stay either way.
  static AuthState cachedUserState(const UserProfileCache& cache);

  template <class T>
  async::Future<std::optional<T>> runSignInAttempt(std::function<async::Future<T>()> action,
                                                   SignInAttemptOptions options = {});
  async::Future<void> runSignInAttempt(std::function<async::Future<void>()> action, SignInAttemptOptions options = {});

  async::Future<void> completeSignIn(UserInfo user);
  async::Future<void> completeSignInFromResponse(LoginResponse response);
  // Fetches the signed-in user again. One fetch runs at a time: a call while one runs gets the
  // one fetch after it, shared with every other call meanwhile.
  async::Future<void> refreshCurrentUser();
  async::Future<AuthState> enterAccountRefused(const ApiException& refusal, std::string reason);

  async::Future<void> revokeSessionOnce(std::string reason, bool clearTokens = false);
  void handleSessionRevoked(std::string reason = std::string(kSessionRevokedReason));
  void handleSessionVanished();

  async::Future<AuthState> stateAfterSignOut();
  // GuestStorageUnavailable reads as none; other errors go to the caller.
  async::Future<std::optional<GuestLinkStore>> loadGuestLinksOrNull();
  async::Future<bool> resumeGuestMode();
  void resetToSignedOut();

  // Adds a checked guest link: pulled once, stored, and the session in guest mode with it.
  async::Future<std::optional<GuestEntryError>> addGuestLink(std::string link);
  // Removes one guest link (the guest session's removal): the last one ends guest mode.
  async::Future<GuestLinkRemoval> removeGuestLink(std::int64_t id);
  // Guest mode's end: the stored links and the active choice removed, the tunnel down (caches
  // kept), then signed out.
  async::Future<void> leaveGuestMode();

  // The user's sign-out: the service first (the mark owed until it is done), then the wipe.
  async::Future<void> signOut();
  async::Future<void> signOutLocally();
  async::Future<void> signOutWipe(std::string reason, WipeOptions options = {});
  // After the service deleted the account: the tokens go, the sign-in screen gets its notice
  // and the local wipe runs. The account is gone whatever a local step does, so a failing step
  // is logged and the session still ends signed out; it never fails.
  async::Future<void> finishAccountDeletion();

  // Publishes `next` (guest mode and tests); a restore still running then ends with it too.
  void setAuthState(AuthState next);

  std::uint64_t sessionGeneration() const { return generation_; }
  bool signingOut() const { return signingOut_; }
  // Set and cleared by the operations that sign out (sign-out, password change, deletion).
  void setSigningOut(bool value) { signingOut_ = value; }
  bool purgeInFlight() const { return purge_.has_value(); }
  // How many user refreshes went past their guard (a signed-in session, no sign-out running).
  int userRefreshes() const { return userRefreshes_; }

 private:
  void publish(AuthState next);
  AuthState current() const;
  async::Future<AuthState> finishOwedSignOut();
  async::Future<void> fetchCurrentUserAgain();
  async::Future<void> exitGuestForSignIn();
  async::Future<void> purgeRevokedSession(std::string reason, bool clearTokens);
  // Sets the state after a failed attempt; rethrows the failure when the options say so.
  async::Future<void> settleFailedAttempt(std::exception_ptr failure, SignInAttemptOptions options);

  std::uint64_t generation_ = 0;
  bool signingOut_ = false;
  std::optional<async::Future<void>> purge_;
  std::uint64_t purgeSerial_ = 0;
  int userRefreshes_ = 0;
  async::CoalescedRun userRefresh_;
  std::shared_ptr<std::optional<AuthState>> chosen_ = std::make_shared<std::optional<AuthState>>();
};

template <class T>
async::Future<std::optional<T>> SessionController::runSignInAttempt(std::function<async::Future<T>()> action,
                                                                    SignInAttemptOptions options) {
  publish(InProgressAuthState{});
  std::exception_ptr failure;
  try {
    auto running = action();
    T result = co_await running;
    co_return std::optional<T>(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  auto settling = settleFailedAttempt(failure, std::move(options));
  co_await settling;
  co_return std::nullopt;
}

extern const state::AsyncNotifierProvider<SessionController> sessionProvider;

// The signed-in user's id, empty while nobody is signed in.
extern const state::Provider<std::string> signedInUserIdProvider;

bool isGuestSession(const state::AsyncValue<AuthState>& auth);

// The guest links of the session in guest mode; none in every other state.
extern const state::Provider<std::optional<GuestLinkStore>> guestLinksProvider;

}  // namespace qv
