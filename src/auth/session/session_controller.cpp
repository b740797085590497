#include "auth/session/session_controller.h"

#include "auth/session/session_notifiers.h"

#include <fmt/format.h>
#include <glib.h>

#include <functional>

namespace qv {

const char* toString(AuthKind kind) {
  switch (kind) {
    case AuthKind::signedOut: return "signedOut";
    case AuthKind::failed: return "failed";
    case AuthKind::emailNotVerified: return "emailNotVerified";
    case AuthKind::signedIn: return "signedIn";
    case AuthKind::signingIn: return "signingIn";
    case AuthKind::guest: return "guest";
  }
  return "signedOut";
}

std::string AuthState::toString() const {
  return fmt::format("AuthState(kind: {}, email: {}, userId: {}, guestLinks: {})", qv::toString(kind), email, userId,
                     guestLinks ? guestLinks->toString() : std::string("null"));
}

namespace {

// Completes on the next idle turn of the main loop.
async::Future<void> nextIdleTurn() {
  auto* done = new async::Completer<void>();
  auto future = done->future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<async::Completer<void>*>(data)->complete();
        return G_SOURCE_REMOVE;
      },
      done, [](gpointer data) { delete static_cast<async::Completer<void>*>(data); });
  return future;
}

async::Future<AuthState> restoreSession(std::shared_ptr<GuestSessionPort> port,
                                        std::shared_ptr<std::optional<AuthState>> chosen) {
  auto restoring = port->restoreGuestLinks();
  std::optional<GuestLinkStore> links = co_await restoring;
  // The state is loading for at least one turn of the main loop, so the router first shows the
  // splash and moves on with the first value, as it does after a real restore.
  auto turn = nextIdleTurn();
  co_await turn;
  if (*chosen) co_return **chosen;
  if (links) co_return AuthState{.kind = AuthKind::guest, .guestLinks = std::move(links)};
  co_return AuthState{};
}

}  // namespace

async::Future<AuthState> SessionController::build() { return restoreSession(ref().read(guestSessionPortProvider), chosen_); }

async::Future<std::optional<GuestEntryError>> SessionController::addGuestLink(std::string link) {
  return ref().read(guestSessionPortProvider)->addGuestLink(*this, std::move(link));
}

void SessionController::setAuthState(AuthState next) {
  *chosen_ = next;
  setState(state::AsyncValue<AuthState>::data(std::move(next)));
}

async::Future<void> SessionController::refreshCurrentUser() {
  const auto& auth = state();
  if (auth.hasValue() && auth.value().kind == AuthKind::signedIn) ++userRefreshes_;
  return async::makeReady();
}

bool isGuestSession(const state::AsyncValue<AuthState>& auth) {
  return auth.hasValue() && auth.value().kind == AuthKind::guest;
}

BoolValueNotifier& sessionDamagedFlag() {
  static BoolValueNotifier flag(false);
  return flag;
}

bool SessionDamagedNotifier::build() {
  flag_ = sessionDamagedFlag().listen([this](bool damaged) { setState(damaged); });
  ref().onDispose([this] { flag_.cancel(); });
  return sessionDamagedFlag().value();
}

}  // namespace qv

std::size_t std::hash<qv::AuthState>::operator()(const qv::AuthState& s) const noexcept {
  std::size_t seed = std::hash<int>{}(static_cast<int>(s.kind));
  for (const auto* text : {&s.email, &s.userId})
    seed ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  if (s.guestLinks) seed ^= s.guestLinks->hash() + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
