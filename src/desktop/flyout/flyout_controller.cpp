/*
 * Runs the flyout's side of the talk: start() repeats the ready call until onMessage takes a
 * state, and each state taken is in place before the listener runs. Heights leave by two ways that
 * share lastSent_ and lastSentAt_: reportContentHeight, throttled with the newest height waiting
 * in pending_, and checkWindowHeight, which does not wait.
 */
#include "desktop/flyout/flyout_controller.h"

#include <cmath>

namespace qv {

FlyoutController::FlyoutController(Send send) : send_(std::move(send)) {}

void FlyoutController::start() {
  send_("flyout.ready", nullptr);
  ready_ = async::Timer::periodic(kReadyInterval, [this] {
    // The timer ends on a tick, not in onMessage: on the next one after a state, or on the 21st if
    // none came.
    if (synced_ || readyTicks_ >= kReadyRepeats) {
      ready_.cancel();
      return;
    }
    ++readyTicks_;
    send_("flyout.ready", nullptr);
  });
}

void FlyoutController::onMessage(std::int64_t fromWindowId, const std::string& name,
                                 const std::optional<std::string>& textPayload) {
  if (name != "flyout.syncState" || fromWindowId != kMainWindowId || !textPayload) return;
  auto state = readFlyoutSyncState(*textPayload);
  if (!state) return;
  synced_ = true;
  // Only this value carries over when absent; the snapshot is replaced whole.
  shown_ = state->shown.value_or(shown_);
  snapshot_ = std::move(state->snapshot);
  if (changed_) changed_();
}

void FlyoutController::onHidden() { closed(); }

void FlyoutController::reportContentHeight(double height) {
  measured_ = height;
  const int wanted = static_cast<int>(std::ceil(height));
  const async::MonoTime now = async::currentClock().monotonicNow();
  if (!lastSentAt_ || now - *lastSentAt_ >= kResizeInterval) {
    resize_.cancel();
    pending_.reset();
    sendHeight(wanted);
    return;
  }
  pending_ = wanted;
  // The running timer keeps its deadline and picks up the newest pending_. After a send at 0 ms, a
  // report at 10 ms arms 60 ms; one at 60 ms only changes the height sent at 70.
  if (resize_.isActive()) return;
  const auto rest = std::chrono::duration_cast<async::Duration>(kResizeInterval - (now - *lastSentAt_));
  resize_ = async::Timer::oneShot(rest, [this] {
    if (!pending_) return;
    const int height = *pending_;
    pending_.reset();
    sendHeight(height);
  });
}

void FlyoutController::checkWindowHeight(double windowWidth, double windowHeight) {
  if (windowWidth <= 0 || windowHeight <= 0 || std::abs(windowHeight - measured_) <= 2) return;
  const int wanted = static_cast<int>(std::ceil(measured_));
  // Goes past sendHeight, whose check for an unchanged height would drop the repeat that a window
  // of the wrong size needs.
  lastSent_ = wanted;
  lastSentAt_ = async::currentClock().monotonicNow();
  send_("flyout.resize", nlohmann::json{{"height", wanted}});
}

void FlyoutController::sendHeight(int height) {
  // Leaves lastSentAt_ alone, so an unchanged height does not delay the next one.
  if (lastSent_ == height) return;
  lastSent_ = height;
  lastSentAt_ = async::currentClock().monotonicNow();
  send_("flyout.resize", nlohmann::json{{"height", height}});
}

void FlyoutController::connect() {
  send_("flyout.connect", nullptr);
  closed();
}

void FlyoutController::disconnect() {
  send_("flyout.disconnect", nullptr);
  closed();
}

void FlyoutController::selectServer(const std::string& name) { send_("flyout.selectServer", nlohmann::json{{"name", name}}); }

void FlyoutController::openWindow() {
  send_("flyout.openWindow", nullptr);
  closed();
}

void FlyoutController::unlock() { send_("flyout.unlock", nullptr); }
void FlyoutController::quit() { send_("flyout.quit", nullptr); }
void FlyoutController::closed() { send_("flyout.closed", nullptr); }

}  // namespace qv
