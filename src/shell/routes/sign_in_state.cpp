#include "shell/routes/sign_in_state.h"

#include <fmt/format.h>
#include <glib.h>

#include <functional>

namespace qv {

const char* toString(SessionKind kind) {
  switch (kind) {
    case SessionKind::signedOut: return "signedOut";
    case SessionKind::failed: return "failed";
    case SessionKind::emailNotVerified: return "emailNotVerified";
    case SessionKind::signedIn: return "signedIn";
    case SessionKind::signingIn: return "signingIn";
    case SessionKind::guest: return "guest";
  }
  return "signedOut";
}

std::string SignInState::toString() const {
  return fmt::format("SignInState(kind: {}, email: {})", qv::toString(kind), email);
}

async::Future<SignInState> SignInStateNotifier::build() {
  // The state is loading for one turn of the main loop, so the router first shows the splash
  // and moves on with the first value, as it does after a real restore.
  struct Pending {
    async::Completer<SignInState> done;
    std::shared_ptr<std::optional<SignInState>> chosen;
  };
  auto* pending = new Pending{async::Completer<SignInState>(), chosen_};
  auto future = pending->done.future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->done.complete(p->chosen->value_or(SignInState{}));
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  return future;
}

void SignInStateNotifier::set(SignInState next) {
  *chosen_ = next;
  setState(state::AsyncValue<SignInState>::data(std::move(next)));
}

}  // namespace qv

std::size_t std::hash<qv::SignInState>::operator()(const qv::SignInState& s) const noexcept {
  std::size_t seed = std::hash<int>{}(static_cast<int>(s.kind));
  return seed ^ (std::hash<std::string>{}(s.email) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
