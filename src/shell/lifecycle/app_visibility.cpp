/*
 * Holds two process-wide flags, foreground and main-window visibility, and the small rules built
 * on such facts. A lifecycle state goes through onLifecycle into isForeground, and set calls the
 * listeners only when the value differs. The dilation clamp keeps no state, while the refresh
 * guard keeps its own last time and hide mark.
 */
#include "shell/lifecycle/app_visibility.h"

#include <algorithm>
#include <cmath>

namespace qv {

void BoolValueNotifier::set(bool value) {
  if (value == value_) return;
  value_ = value;
  // A copy: a listener may add or remove listeners while being told.
  const auto snapshot = *listeners_;
  // A listener removed during this loop is still called for this change, because the copy shares
  // ownership of it.
  for (const auto& listener : snapshot) (*listener)(value);
}

async::Subscription BoolValueNotifier::listen(std::function<void(bool)> onChange) {
  auto entry = std::make_shared<std::function<void(bool)>>(std::move(onChange));
  listeners_->push_back(entry);
  std::weak_ptr<std::vector<std::shared_ptr<std::function<void(bool)>>>> list = listeners_;
  return async::Subscription([list, entry] {
    if (auto l = list.lock()) l->erase(std::remove(l->begin(), l->end(), entry), l->end());
  });
}

void AppVisibility::registerOnce(std::optional<LifecycleState> current) {
  if (registered_) return;
  registered_ = true;
  if (current) onLifecycle(*current);
}

void AppVisibility::onLifecycle(LifecycleState state) {
  isForeground.set(state != LifecycleState::paused && state != LifecycleState::detached);
}

void AppVisibility::resetForTests() {
  registered_ = false;
  isForeground.resetForTests();
}

AppVisibility& appVisibility() {
  static AppVisibility visibility;
  return visibility;
}

BoolValueNotifier& windowVisibleNotifier() {
  static BoolValueNotifier visible(true);
  return visible;
}

void resetVisibilityForTests() {
  appVisibility().resetForTests();
  windowVisibleNotifier().resetForTests();
}

double timeDilationFor(double scale) {
  // Infinity gives 1.0 here, not 20, and NaN would pass through the clamp unchanged.
  if (!std::isfinite(scale) || scale <= 0) return 1.0;
  return std::clamp(scale, 0.1, 20.0);
}

bool ResumeRefreshGuard::allows() const {
  // A pending hide does not waive the interval: both conditions must hold.
  if (onlyAfterHide_ && !pending_) return false;
  if (!last_) return true;
  return clock_.monotonicNow() - *last_ >= kMinInterval;
}

void ResumeRefreshGuard::refreshed() {
  last_ = clock_.monotonicNow();
  pending_ = false;
}

}  // namespace qv
