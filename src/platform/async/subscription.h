#pragma once
// A handle on a listener (a stream listener, a cancel callback, ...): dropping it cancels.

#include <functional>
#include <memory>

namespace qv::async {

namespace detail {
class SubscriptionControl {
 public:
  virtual ~SubscriptionControl() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
  virtual void pause() {}
  virtual void resume() {}
  virtual bool isPaused() const { return false; }
};
}  // namespace detail

// The interface behind a Subscription, for layers that hand out subscriptions of their own.
using SubscriptionControl = detail::SubscriptionControl;

// [[nodiscard]]: a subscription dropped at once would cancel its listener at once.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  // A subscription whose cancel runs `cancel` once.
  explicit Subscription(std::function<void()> cancel);
  explicit Subscription(std::shared_ptr<detail::SubscriptionControl> control) : control_(std::move(control)) {}
  Subscription(Subscription&& other) noexcept = default;
  // Cancels the listener this handle held before.
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  // Stops the listener; nothing is delivered to it afterwards. Idempotent.
  void cancel();
  bool isActive() const { return control_ && control_->isActive(); }
  // Stream listeners only: while paused, events are kept and delivered on resume.
  void pause() {
    if (control_) control_->pause();
  }
  void resume() {
    if (control_) control_->resume();
  }
  bool isPaused() const { return control_ && control_->isPaused(); }

 private:
  std::shared_ptr<detail::SubscriptionControl> control_;
};

}  // namespace qv::async
