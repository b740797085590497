/*
 * Drives the realtime client from two subscriptions, the session's state and the window's
 * visibility. Session values go through follow, which acts on the kind and remembers it; the
 * client is kept from the first sign-in on, so the window's return does nothing before that.
 */
#include "desktop/notifications/realtime_session_link.h"

#include "auth/session/session_controller.h"
#include "service/realtime/realtime_client.h"

namespace qv {

RealtimeSessionLink::RealtimeSessionLink(state::ProviderContainer& container, BoolValueNotifier& windowVisible)
    : container_(container) {
  session_ = container_.listen(
      sessionProvider,
      [this](const state::AsyncValue<AuthState>& auth) {
        if (auth.hasValue()) follow(auth.value().kind());
      },
      {.fireImmediately = true, .onError = [](std::exception_ptr) {}});
  visible_ = windowVisible.listen([this](bool visible) {
    if (visible && client_) client_->resume();
  });
}

RealtimeSessionLink::~RealtimeSessionLink() {
  session_.cancel();
  visible_.cancel();
}

void RealtimeSessionLink::follow(AuthKind kind) {
  const std::optional<AuthKind> previous = last_;
  last_ = kind;
  switch (kind) {
    case AuthKind::signedIn: {
      // A session may report signed in again without having left it; the channel is then not
      // started twice.
      if (previous == AuthKind::signedIn) return;
      auto alive = alive_.handle();
      auto building = container_.read(realtimeClientProvider.future());
      building
          .then([this, alive](std::shared_ptr<RealtimeClient> client) {
            // Building the client takes time: by now the link may be gone, or the user signed out,
            // and a start would open a channel nobody stops.
            if (!alive || last_ != AuthKind::signedIn) return;
            client_ = client;
            client->start().detach();
          })
          .detach();
      return;
    }
    case AuthKind::signedOut:
    case AuthKind::failed:
    case AuthKind::guest:
      if (client_) client_->stop();
      return;
    case AuthKind::emailNotVerified:
    case AuthKind::signingIn:
      // Nothing is stopped here, but last_ has moved on, so a following signed-in state starts the
      // client again.
      return;
  }
}

}  // namespace qv
