/*
 * Runs the connect at launch in passes. runAutoConnect starts runPasses or, during a run, only
 * asks for another pass; each pass checks the setting, session, tunnel, subscription and first
 * sweep before it connects. Exits that set done_ end the matter for this launch, while the others
 * leave it open to a later run. Both coroutines test an alive handle after their awaits, because
 * the object may be gone by then.
 */
#include "connection/launch_connect/launch_auto_connect.h"

#include <fmt/format.h>

#include <exception>

#include "connection/controller/connection_controller.h"
#include "connection/errors/vpn_error_code.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/timer.h"
#include "probes/readings/sweep_controller.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/behaviour_settings.h"

namespace qv {

namespace {

// A tunnel is up, coming up or going down: the launch has nothing to connect.
bool tunnelBusy(ConnectionStatus phase) {
  return phase == ConnectionStatus::connected || phase == ConnectionStatus::preparing ||
         phase == ConnectionStatus::starting || phase == ConnectionStatus::reconnecting ||
         phase == ConnectionStatus::stopping;
}

}  // namespace

std::shared_ptr<AutoConnectPort> makeLaunchAutoConnect(state::Ref& ref) {
  return std::make_shared<LaunchAutoConnect>(ref.container(), *ref.read(autoConnectClockProvider));
}

bool hasAnyPingReading(const ReadingsMap& readings) { return measuredCount(readings) > 0; }

async::Future<void> LaunchAutoConnect::runAutoConnect() {
  if (running_) {
    again_ = true;
    return async::makeReady();
  }
  return runPasses();
}

async::Future<void> LaunchAutoConnect::runPasses() {
  auto alive = alive_.handle();
  running_ = true;
  std::exception_ptr failure;
  try {
    // again_ is cleared before the pass, so a request that arrives during the pass is kept and
    // leads to one more, unless the pass has set done_.
    do {
      again_ = false;
      auto pass = runAutoConnectPass();
      co_await pass;
      if (!alive) co_return;
    } while (again_ && !done_);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reset on failure too, otherwise later runs would only set again_ and nothing would connect.
  if (alive) running_ = false;
  if (failure) std::rethrow_exception(failure);
}

async::Future<void> LaunchAutoConnect::runAutoConnectPass() {
  if (done_ || attempts_ >= kMaxAttempts) co_return;
  auto alive = alive_.handle();
  auto& container = container_;

  bool enabled = false;
  try {
    auto pendingSetting = container.read(autoConnectOnLaunchProvider.future());
    enabled = co_await pendingSetting;
  } catch (...) {
    // A setting that cannot be read is not a request to connect.
  }
  if (!alive) co_return;
  if (!enabled) {
    done_ = true;
    co_return;
  }
  // done_ stays false here, so a later sign-in can still lead to a connect.
  if (!isSignedInOrGuest(container)) {
    logAutoConnectSkipped("signed out before the pref read");
    co_return;
  }
  auto controller = container.read(connectionControllerProvider.notifier());
  if (const auto phase = controller->state().status; tunnelBusy(phase)) {
    done_ = true;
    logAutoConnectSkipped(fmt::format("tunnel already {}", toString(phase)));
    co_return;
  }

  // The current subscription is read only after the stored choice has loaded; an earlier read
  // could miss it.
  auto pendingRestore = container.read(activeSubscriptionChoiceProvider.notifier())->activeSubscriptionLoaded();
  co_await pendingRestore;
  if (!alive || !isSignedInOrGuest(container)) co_return;
  const auto subscription = container.read(currentSubscriptionProvider);
  if (!subscription || !subscription->isActive) {
    logAutoConnectSkipped("no active subscription yet");
    co_return;
  }

  if (!hasAnyPingReading(*container.read(locationReadingsProvider))) {
    auto pendingSweep = container.read(locationReadingsProvider.notifier())->waitForFirstSweep();
    co_await pendingSweep;
    if (!alive || !isSignedInOrGuest(container)) co_return;
  }
  // Checked again because a tunnel may have come up by other means during the waits above.
  if (const auto phase = controller->state().status; tunnelBusy(phase)) {
    done_ = true;
    logAutoConnectSkipped(fmt::format("tunnel went {} during the ping wait", toString(phase)));
    co_return;
  }

  // Set before the first connect, so runs asked for while it is under way cannot start a second
  // series.
  done_ = true;
  appLogWrite("vpn", fmt::format("auto-connect: attempt {}/{}", attempts_ + 1, kMaxAttempts), AppLogLevel::info);
  while (attempts_ < kMaxAttempts) {
    ++attempts_;
    auto pendingConnect = controller->connect(*subscription, std::nullopt, ConnectSource::autoLaunch);
    co_await pendingConnect;
    if (!alive) co_return;
    const auto status = controller->state();
    // Ends quietly on success, on a sign-out, or when the connect stopped without an error.
    if (!isSignedInOrGuest(container) || status.status != ConnectionStatus::error) break;
    const auto code = errorCodeOf(status);
    if (code == VpnErrorCode::consentDeclined || code == VpnErrorCode::seatProvisioning) {
      logAutoConnectSkipped(fmt::format("the error ({}) is not one a retry can clear", toString(*code)));
      co_return;
    }
    // First error: attempts_ is 1, so the pass waits 2 s. Second error: attempts_ is 2, so it
    // gives up.
    if (attempts_ > 1) {
      logAutoConnectSkipped("both attempts failed, giving up for this launch");
      co_return;
    }
    auto pendingGap = async::delay(kRetryAfter, clock_);
    co_await pendingGap;
    if (!alive) co_return;
    // A phase other than disconnected or error means that someone else has started a connect
    // meanwhile, which must not be disturbed.
    const auto phase = controller->state().status;
    if (!isSignedInOrGuest(container) ||
        (phase != ConnectionStatus::disconnected && phase != ConnectionStatus::error)) {
      break;
    }
  }
}

const state::Provider<async::Clock*> autoConnectClockProvider =
    state::provider([](state::Ref&) { return &async::currentClock(); });

}  // namespace qv
