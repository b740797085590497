#pragma once
// Keeps the realtime channel with the session: started when the session becomes signed in
// (again after every later sign-in), stopped when it is signed out, refused or in guest mode,
// and resumed whenever the window comes back to the front.

#include <memory>
#include <optional>

#include "auth/session/auth_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

class RealtimeClient;

class RealtimeSessionLink {
 public:
  RealtimeSessionLink(state::ProviderContainer& container, BoolValueNotifier& windowVisible);
  ~RealtimeSessionLink();
  RealtimeSessionLink(const RealtimeSessionLink&) = delete;
  RealtimeSessionLink& operator=(const RealtimeSessionLink&) = delete;

 private:
  void follow(AuthKind kind);

  state::ProviderContainer& container_;
  std::optional<AuthKind> last_;
  // Known once the channel was first wanted; a session that never signs in makes none.
  std::shared_ptr<RealtimeClient> client_;
  async::Subscription session_;
  async::Subscription visible_;
  async::AliveToken alive_;
};

}  // namespace qv
