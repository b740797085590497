/*
 * Answers each navigation from the current session state, and wakes the router only when the
 * signature of that state differs from the last one seen.
 */
#include "shell/routes/router_auth_gate.h"

#include "shell/routes/auth_redirect.h"
#include "auth/session/session_controller.h"

namespace qv {
namespace {

const AuthState* settledValue(const state::AsyncValue<AuthState>& value) {
  // A value kept beside an error counts as unsettled too, so no redirect is based on it.
  if (!value.hasValue() || value.hasError()) return nullptr;
  return &value.value();
}

}  // namespace

RouterAuthGate::RouterAuthGate(state::ProviderContainer& container, bool isTv)
    : container_(container), isTv_(isTv) {
  // Taken before listening, so that the first change is compared with the state at construction.
  lastSignature_ = authSignature(settledValue(container_.read(sessionProvider)));
  subscription_ = container_.listen(sessionProvider, [this](const state::AsyncValue<AuthState>& next) {
    auto signature = authSignature(settledValue(next));
    if (signature == lastSignature_) return;
    lastSignature_ = std::move(signature);
    notifyListeners();
  });
}

RouterAuthGate::~RouterAuthGate() { subscription_.cancel(); }

void RouterAuthGate::dispose() { subscription_.cancel(); }

std::optional<std::string> RouterAuthGate::redirect(const router::RouteState& state) const {
  // `auth` points into this value, so the reference must stay in scope until the rule has run.
  const auto& current = container_.read(sessionProvider);
  const AuthState* auth = settledValue(current);
  if (auth == nullptr) return std::nullopt;
  return isTv_ ? tvAuthRedirect(*auth, state.matchedLocation) : authRedirect(*auth, state.matchedLocation);
}

}  // namespace qv
