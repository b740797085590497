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
  if (disposed_ || container_.read(autoConnectPortProvider)->autoConnectDone()) return;
  if (!isSignedInOrGuest(container_)) {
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
  auto port = container_.read(autoConnectPortProvider);
  if (port->autoConnectDone()) return;
  const auto current = container_.read(currentSubscriptionProvider);
  if (!current || !current->isActive) return;
  ++passes_;
  std::weak_ptr<char> alive = alive_;
  auto run = port->runAutoConnect();
  // Once the launch has decided, no later change of the session or subscription runs again.
  run.onComplete([this, alive, port](const async::Future<void>& done) {
    if (!alive.expired() && port->autoConnectDone()) {
      sessionListener_.cancel();
      subscriptionListener_.cancel();
    }
  });
  run.detach();
}

}  // namespace qv
