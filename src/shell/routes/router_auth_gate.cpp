#include "shell/routes/router_auth_gate.h"

#include "shell/routes/auth_redirect.h"
#include "shell/routes/sign_in_state.h"

namespace qv {
namespace {

const SignInState* settledValue(const state::AsyncValue<SignInState>& value) {
  if (!value.hasValue() || value.hasError()) return nullptr;
  return &value.value();
}

}  // namespace

RouterAuthGate::RouterAuthGate(state::ProviderContainer& container, bool isTv)
    : container_(container), isTv_(isTv) {
  lastSignature_ = authSignature(settledValue(container_.read(signInStateProvider)));
  subscription_ = container_.listen(signInStateProvider, [this](const state::AsyncValue<SignInState>& next) {
    auto signature = authSignature(settledValue(next));
    if (signature == lastSignature_) return;
    lastSignature_ = std::move(signature);
    notifyListeners();
  });
}

RouterAuthGate::~RouterAuthGate() { subscription_.cancel(); }

void RouterAuthGate::dispose() { subscription_.cancel(); }

std::optional<std::string> RouterAuthGate::redirect(const router::RouteState& state) const {
  const auto& current = container_.read(signInStateProvider);
  const SignInState* auth = settledValue(current);
  if (auth == nullptr) return std::nullopt;
  return isTv_ ? tvAuthRedirect(*auth, state.matchedLocation) : authRedirect(*auth, state.matchedLocation);
}

}  // namespace qv
