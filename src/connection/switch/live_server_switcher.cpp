/*
 * Turns a run of location picks into few reconnects. A pick overwrites the pending location and
 * restarts a one-shot timer; when that fires, a loop connects the session's subscription to the
 * pick and goes round again if a newer one came meanwhile. The pending location is shared by the
 * timer, the loop and the cancel, and clearing it ends the loop at its next check. The hook lets
 * the controller do that clearing.
 */
#include "connection/switch/live_server_switcher.h"

#include <fmt/format.h>

#include <exception>

#include "shell/log/app_log.h"

namespace qv {

namespace {

bool isDown(ConnectionStatus phase) {
  return phase == ConnectionStatus::disconnected || phase == ConnectionStatus::error;
}

}  // namespace

void LiveServerSwitcher::scheduleServerSwitch(std::string location, ConnectSource source) {
  pendingLocation_ = std::move(location);
  pendingSource_ = source;
  debounce_ = async::Timer::oneShot(
      kDebounce,
      [this, alive = alive_.handle()] {
        // The callback holds a plain this, so the handle is asked first whether the switcher still
        // exists.
        if (alive) runServerSwitch().detach();
      },
      clock_);
}

void LiveServerSwitcher::cancelPendingSwitch() {
  debounce_.cancel();
  pendingLocation_.reset();
}

async::Future<void> LiveServerSwitcher::runServerSwitch() {
  if (running_) return async::makeReady();
  auto controller = controller_.lock();
  if (!controller || !controller->alive()) {
    pendingLocation_.reset();
    return async::makeReady();
  }
  return switchLoop(std::move(controller));
}

async::Future<void> LiveServerSwitcher::switchLoop(std::shared_ptr<ConnectionController> controller) {
  // Both handles are taken before the first co_await, since either object may end during a
  // connect; after that no member may be touched.
  auto alive = alive_.handle();
  auto controllerAlive = controller->lifetime();
  running_ = true;
  std::exception_ptr failure;
  try {
    while (alive && controllerAlive && pendingLocation_) {
      // A copy, because a pick made during the connect replaces the pending one.
      const std::string x = *pendingLocation_;
      const auto phase = controller->state().status;
      const bool stop = (isDown(phase) && !controller->coreRunner()) || controller->disconnectsPending() > 0 ||
                        (controller->stoppedByUser() && isDown(phase)) ||
                        (controller->currentLocationName() == x && phase == ConnectionStatus::connected);
      auto subscription = controller->sessionSubscription();
      if (!subscription) subscription = controller->adoptedTunnelPort().adoptedSubscription();
      if (stop || !subscription) {
        pendingLocation_.reset();
        break;
      }
      appLogWrite("vpn", fmt::format("server switch → reconnecting to \"{}\"", x), AppLogLevel::info);
      auto pendingConnect = controller->connect(*subscription, x, pendingSource_);
      co_await pendingConnect;
      if (!alive) co_return;
      // If Frankfurt was being connected and Amsterdam was picked meanwhile, the two differ, so
      // Amsterdam stays pending for another round.
      if (pendingLocation_ == x) {
        pendingLocation_.reset();
        break;
      }
    }
  } catch (...) {
    // Held back until running_ is lowered; otherwise a failed connect would make every later run
    // return at once.
    failure = std::current_exception();
  }
  if (alive) running_ = false;
  if (failure) std::rethrow_exception(failure);
}

ConnectionControllerHooks liveSwitchHooks(state::ProviderContainer& container, ConnectionControllerHooks base) {
  base.cancelPendingSwitch = [box = &container] {
    // A container being torn down takes its switcher, and the switcher's wait, with it.
    try {
      // The check keeps a cancel from creating a switcher just to tell it to stop.
      if (box->exists(liveServerSwitcherProvider)) box->read(liveServerSwitcherProvider)->cancelPendingSwitch();
    } catch (const state::ProviderDisposedError&) {
      // Torn down meanwhile: nothing is left to cancel.
    }
  };
  return base;
}

const state::Provider<async::Clock*> liveSwitchClockProvider =
    state::provider([](state::Ref&) { return &async::currentClock(); });

const state::Provider<std::shared_ptr<LiveServerSwitcher>> liveServerSwitcherProvider =
    state::provider([](state::Ref& ref) {
  return std::make_shared<LiveServerSwitcher>(ref.read(connectionControllerProvider.notifier()),
                                              *ref.read(liveSwitchClockProvider));
});

}  // namespace qv
