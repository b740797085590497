#include "shell/startup/auto_connect_on_start.h"

#include "auth/session/session_controller.h"
#include "connection/launch_connect/auto_connect_port.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/microtask.h"

namespace qv {

void AutoConnectOnStart::start() {
  std::weak_ptr<char> alive = alive_;
  sessionListener_ = container_.listen(
      sessionProvider,
      [this, alive](const auto*, const auto&) {
        // A microtask: the state may change several times within one turn, and the listener
        // must not reenter the container while it is telling its listeners.
        async::scheduleMicrotask([this, alive] {
          if (!alive.expired()) evaluate();
        });
      },
      {.fireImmediately = true});
}

void AutoConnectOnStart::dispose() {
  disposed_ = true;
  sessionListener_.cancel();
  subscriptionListener_.cancel();
}

void AutoConnectOnStart::evaluate() {
  if (disposed_) return;
  const auto auth = container_.read(sessionProvider);
  const bool inSession =
      auth.hasValue() && (auth.value().kind() == AuthKind::signedIn || auth.value().kind() == AuthKind::guest);
  if (!inSession) {
    subscriptionListener_.cancel();
    subscriptionListener_ = {};
    return;
  }
  if (subscriptionListener_.isActive()) return;
  std::weak_ptr<char> alive = alive_;
  subscriptionListener_ = container_.listen(
      currentSubscriptionProvider,
      [this, alive](const auto*, const auto&) {
        async::scheduleMicrotask([this, alive] {
          if (!alive.expired()) onSubscription();
        });
      },
      {.fireImmediately = true});
}

void AutoConnectOnStart::onSubscription() {
  if (disposed_) return;
  const auto current = container_.read(currentSubscriptionProvider);
  if (!current || !current->isActive) return;
  ++passes_;
  container_.read(autoConnectPortProvider)->runAutoConnect().detach();
}

}  // namespace qv
