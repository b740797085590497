/*
 * Decides what a picked location, a changed setting or another subscription does to the session. A
 * pick on a tunnel that is down is kept for the next connect, while one on a live tunnel goes to
 * the switcher, which reconnects after its wait. The other two entries check whether the session
 * may be restarted and then share one restart: a stop queued on the controller's chain, followed
 * by a connect. The state can change during a co_await, so the controller's life and pending
 * disconnects are checked again before more is done.
 */
#include "connection/switch/location_switch.h"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "connection/controller/connection_controller.h"
#include "connection/switch/live_server_switcher.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/errors.h"
#include "shell/log/app_log.h"

namespace qv {

namespace {

// Stopping is left out, so a pick made while the tunnel goes down is kept for the next connect and
// starts no switch.
bool tunnelUpOrComing(ConnectionStatus phase) {
  return phase == ConnectionStatus::connected || phase == ConnectionStatus::preparing ||
         phase == ConnectionStatus::starting || phase == ConnectionStatus::reconnecting;
}

}  // namespace

// The result is false only when a live tunnel has no subscription to be rebuilt from; true covers
// a scheduled switch, a pick kept for later and a location already in use. The container is held
// by reference and must outlive the coroutine.
async::Future<bool> selectLocation(state::ProviderContainer& container, std::string location, ConnectSource source) {
  auto controller = container.read(connectionControllerProvider.notifier());
  auto switcher = container.read(liveServerSwitcherProvider);
  const auto current = container.read(currentSubscriptionProvider);
  std::optional<std::int64_t> currentId;
  if (current) currentId = current->id;

  auto routing = container.read(routingProfileProvider.notifier());
  std::string notRemembered;
  try {
    auto pendingRemember = routing->setSelectedLocation(location, currentId);
    co_await pendingRemember;
  } catch (...) {
    // The pick still counts for this run; only its memory across launches is lost.
    notRemembered = async::errorMessage(std::current_exception());
  }
  if (!notRemembered.empty()) {
    appLogWrite("vpn", fmt::format("location \"{}\" could not be remembered: {}", location, notRemembered),
                AppLogLevel::warning);
  }
  if (!controller->alive()) co_return true;

  // Taken before the pick is shown, so the checks below compare with the location the tunnel runs
  // on and can put it back.
  const VpnStatus previous = controller->state();
  controller->showPickedLocation(location);

  const auto phase = previous.status;
  // A pending disconnect counts as down even if the status is still connected, since a switch
  // would work against the stop that was asked for.
  if (controller->disconnectsPending() > 0 || !tunnelUpOrComing(phase)) {
    controller->limiter().resetRecoveryLimiter(source == ConnectSource::failoverRevert);
    const auto hooks = container.read(connectionControllerHooksProvider);
    // An automatic reconnect still waiting is called off; the hook may be unset, hence the test.
    if (hooks.cancelPendingAutoReconnect) hooks.cancelPendingAutoReconnect();
    controller->rememberPickedLocation(location, currentId);
    co_return true;
  }

  if (controller->currentLocationName() == location && phase == ConnectionStatus::connected) co_return true;
  // A tunnel adopted from another run is only rebuilt for a location it does not run on.
  if (!controller->coreRunner() && phase == ConnectionStatus::connected && previous.location == location) {
    co_return true;
  }

  if (!controller->sessionSubscription() && !controller->adoptedTunnelPort().adoptedSubscription()) {
    appLogWrite("vpn",
                fmt::format("location \"{}\" picked on a live tunnel with no subscription to rebuild it from — it "
                            "stays on \"{}\"",
                            location, previous.location.value_or("?")),
                AppLogLevel::warning);
    // The tunnel stays where it is, so the display goes back from the pick to the earlier
    // location.
    controller->showPickedLocation(previous.location);
    auto pendingSync = controller->syncSessionLocation();
    co_await pendingSync;
    co_return false;
  }
  switcher->scheduleServerSwitch(std::move(location), source);
  co_return true;
}

// Operations already queued are allowed to finish first, so the decision rests on the state they
// leave behind. Without a connected session or a current subscription nothing happens.
async::Future<void> reconnectToApply(state::ProviderContainer& container, ConnectSource source) {
  auto controller = container.read(connectionControllerProvider.notifier());
  if (controller->queuedOperations() > 0) {
    auto pendingTail = controller->chainIdle();
    co_await pendingTail;
  }
  if (!controller->alive() || controller->quitting() || controller->disconnectsPending() > 0) co_return;
  if (controller->state().status != ConnectionStatus::connected) {
    // A connected session whose core is being swapped still counts.
    const auto runner = controller->coreRunner();
    if (!runner || runner->status().status != ConnectionStatus::connected) co_return;
  }
  const auto subscription = container.read(currentSubscriptionProvider);
  if (!subscription) co_return;
  auto pendingRestart = restartSession(container, *subscription, source);
  co_await pendingRestart;
}

async::Future<void> switchSessionToSubscription(state::ProviderContainer& container, Subscription subscription) {
  auto controller = container.read(connectionControllerProvider.notifier());
  if (!controller->alive() || controller->quitting() || controller->disconnectsPending() > 0) co_return;
  const ConnectionStatus phase = controller->state().status;
  // After a stop by the user, a new subscription must not bring the tunnel back: with the status
  // disconnected or error this returns. A session that is connected or still changing state goes
  // on to the restart.
  if (controller->userStopped() && phase != ConnectionStatus::connected) {
    const bool underWay = phase == ConnectionStatus::preparing || phase == ConnectionStatus::starting ||
                          phase == ConnectionStatus::reconnecting || phase == ConnectionStatus::stopping;
    if (!underWay) co_return;
  }
  auto restarting = restartSession(container, std::move(subscription), ConnectSource::picker);
  co_await restarting;
}

async::Future<void> restartSession(state::ProviderContainer& container, Subscription subscription,
                                   ConnectSource source) {
  auto controller = container.read(connectionControllerProvider.notifier());
  controller->limiter().resetRecoveryLimiter();
  // A pick still waiting would otherwise fire after this restart and cause a second reconnect.
  container.read(liveServerSwitcherProvider)->cancelPendingSwitch();
  // The stop below waits its turn on the chain, so a start under way is cut short first.
  if (auto runner = controller->coreRunner()) runner->abortStartIfStarting();
  // The operation may run much later, so it checks the lifetime handle before using the plain
  // pointer.
  auto pendingStop = controller->enqueueOperation([c = controller.get(), alive = controller->lifetime()] {
    if (!alive) return async::makeReady();
    return c->stopSession(AfterStop::reconnect);
  });
  co_await pendingStop;
  // A disconnect or quit that came during the stop wins, and the session stays down.
  if (!controller->alive() || controller->quitting() || controller->disconnectsPending() > 0) co_return;
  auto pendingConnect = controller->connect(std::move(subscription), std::nullopt, source);
  co_await pendingConnect;
}

}  // namespace qv
