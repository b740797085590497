/*
 * Implements the cancel side of Subscription: a plain callback is wrapped in a control that runs
 * it at most once, and the handle gives up its control when cancelled.
 */
#include "platform/async/subscription.h"

#include <utility>

namespace qv::async {
namespace {
class CallbackControl final : public detail::SubscriptionControl {
 public:
  explicit CallbackControl(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void cancel() override {
    if (!active_) return;
    // Cleared before the callback runs, so a callback that cancels again returns at once.
    active_ = false;
    auto fn = std::move(cancel_);
    cancel_ = nullptr;
    if (fn) fn();
  }
  bool isActive() const override { return active_; }

 private:
  std::function<void()> cancel_;
  bool active_ = true;
};
}  // namespace

Subscription::Subscription(std::function<void()> cancel) : control_(std::make_shared<CallbackControl>(std::move(cancel))) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    control_ = std::move(other.control_);
  }
  return *this;
}

void Subscription::cancel() {
  if (auto control = std::move(control_)) control->cancel();
}

}  // namespace qv::async
