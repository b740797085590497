#pragma once
// The session's sign-in state as the router and the tab shell read it. The sign-in area owns
// the real state (its session controller restores the session at launch); until it is bound
// here, every run starts signed out after one turn of the main loop, the way a restore that
// finds no stored session would, and tests set the state they need through `set`.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/startup/session_hooks.h"

namespace qv {

const char* toString(SessionKind kind);

struct SignInState {
  SessionKind kind = SessionKind::signedOut;
  std::string email;  // the address awaiting verification (emailNotVerified only)

  bool operator==(const SignInState&) const = default;
  std::string toString() const;
};

class SignInStateNotifier : public state::AsyncNotifier<SignInState> {
 public:
  async::Future<SignInState> build() override;
  // Publishes `next`; a restore still running then ends with it too.
  void set(SignInState next);
  void setLoading() { setState(state::AsyncValue<SignInState>::loading()); }

 private:
  std::shared_ptr<std::optional<SignInState>> chosen_ = std::make_shared<std::optional<SignInState>>();
};

inline const auto signInStateProvider = state::asyncNotifierProvider<SignInStateNotifier>();

}  // namespace qv

template <>
struct std::hash<qv::SignInState> {
  std::size_t operator()(const qv::SignInState& s) const noexcept;
};
