#include "auth/session/session_controller.h"

#include "auth/session/session_notifiers.h"

namespace qv {

async::Future<AuthState> SessionController::build() { return async::makeReady(AuthState{}); }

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
