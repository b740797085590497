/*
 * Moves one bounded value along a simulation, a ticker callback at a time, and signals changes of
 * value and status. Runs to a target become tweens, while animateWith() takes a simulation as
 * given; both meet in start(), which announces the status and starts the ticker. onTick() then
 * samples the simulation until finishRun() lands on its end. Handlers run inside these calls and
 * may stop the run or destroy the controller, so the order of state changes around each signal
 * matters.
 */
#include "platform/anim/animation_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/anim/animation_scale.h"
#include "platform/anim/widget_ticker.h"

namespace qv::anim {

const char* toString(AnimationStatus status) {
  switch (status) {
    case AnimationStatus::dismissed:
      return "dismissed";
    case AnimationStatus::forward:
      return "forward";
    case AnimationStatus::reverse:
      return "reverse";
    case AnimationStatus::completed:
      return "completed";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new status is not handled.
  return "dismissed";
}

AnimationController::AnimationController(Gtk::Widget& widget, Options options)
    : AnimationController(std::make_unique<WidgetTicker>(widget), std::move(options)) {}

// Bounds given the wrong way round are swapped. clamp() reads lower_ and upper_, so value_ has to
// stay declared after both: members are initialised in declaration order.
AnimationController::AnimationController(std::unique_ptr<Ticker> ticker, Options options)
    : ticker_(std::move(ticker)),
      duration_(options.duration),
      reverseDuration_(options.reverseDuration),
      lower_(std::min(options.lowerBound, options.upperBound)),
      upper_(std::max(options.lowerBound, options.upperBound)),
      value_(clamp(options.value.value_or(lower_))) {
  // The second condition keeps an empty range, where both bounds are equal, at dismissed. A start
  // between the bounds is dismissed too.
  status_ = value_ >= upper_ && value_ > lower_ ? AnimationStatus::completed : AnimationStatus::dismissed;
  scaleConnection_ = signalAnimationScaleChanged().connect([this](double scale) { onScaleChanged(scale); });
}

// The flag goes first, so a method of this object still on the call stack can see that its members
// are gone. The scale slot and the tick callback hold a plain pointer to this and must not fire
// afterwards.
AnimationController::~AnimationController() {
  *alive_ = false;
  scaleConnection_.disconnect();
  ticker_->stop();
}

double AnimationController::clamp(double value) const {
  // Comparisons with NaN are false, so std::clamp would pass it through and the value would stay
  // NaN.
  if (std::isnan(value)) return lower_;
  return std::clamp(value, lower_, upper_);
}

double AnimationController::velocity() const { return isAnimating() ? velocity_ : 0.0; }

// Both parts are needed: start() stores the simulation before it starts the ticker, so a status
// handler called in between still sees false.
bool AnimationController::isAnimating() const { return simulation_ != nullptr && ticker_->isActive(); }

void AnimationController::setValue(double value) {
  stop();
  direction_ = Direction::forward;
  const auto alive = alive_;
  applyValue(clamp(value));
  if (!*alive) return;
  // Exact comparison works because clamp() returns the bound itself. With an empty range the lower
  // bound wins; a value in between reports forward although nothing runs.
  if (value_ == lower_) {
    setStatus(AnimationStatus::dismissed);
  } else if (value_ == upper_) {
    setStatus(AnimationStatus::completed);
  } else {
    setStatus(AnimationStatus::forward);
  }
}

void AnimationController::forward(std::optional<double> from) {
  if (from) setValue(*from);
  const double range = upper_ - lower_;
  // At 1.5 in a range of 0 to 2, a quarter of the way is left, so a 400 ms duration gives a 100 ms
  // run. An empty range gives 0 and avoids a division by zero.
  const double share = range > 0.0 ? (upper_ - value_) / range : 0.0;
  run(upper_, duration_ * share, Curve(), Direction::forward);
}

void AnimationController::reverse(std::optional<double> from) {
  if (from) setValue(*from);
  const double range = upper_ - lower_;
  const double share = range > 0.0 ? (value_ - lower_) / range : 0.0;
  run(lower_, reverseDuration_.value_or(duration_) * share, Curve(), Direction::reverse);
}

void AnimationController::animateTo(double target, std::optional<std::chrono::milliseconds> duration, Curve curve) {
  // Clamped before the share is taken, so the share cannot exceed 1. A duration passed in is used
  // whole, however short the distance.
  target = clamp(target);
  const double range = upper_ - lower_;
  const double share = range > 0.0 ? std::fabs(target - value_) / range : 0.0;
  const std::chrono::duration<double> length =
      duration ? std::chrono::duration<double>(*duration) : std::chrono::duration<double>(duration_) * share;
  run(target, length, std::move(curve), Direction::forward);
}

void AnimationController::animateBack(double target, std::optional<std::chrono::milliseconds> duration, Curve curve) {
  target = clamp(target);
  const double range = upper_ - lower_;
  const double share = range > 0.0 ? std::fabs(target - value_) / range : 0.0;
  const auto base = reverseDuration_.value_or(duration_);
  const std::chrono::duration<double> length =
      duration ? std::chrono::duration<double>(*duration) : std::chrono::duration<double>(base) * share;
  run(target, length, std::move(curve), Direction::reverse);
}

void AnimationController::animateWith(std::unique_ptr<Simulation> simulation) {
  if (!simulation) return;
  start(std::move(simulation), Direction::forward);
}

void AnimationController::run(double target, std::chrono::duration<double> duration, Curve curve,
                              Direction direction) {
  start(std::make_unique<TweenSimulation>(value_, target, duration, std::move(curve)), direction);
}

void AnimationController::start(std::unique_ptr<Simulation> simulation, Direction direction) {
  ticker_->stop();
  simulation_ = std::move(simulation);
  direction_ = direction;
  velocity_ = 0.0;
  // Fixed for the whole run: a change to another non-zero scale in mid-run would otherwise make
  // the simulated time jump.
  scaleAtStart_ = animationScale();
  const auto alive = alive_;
  setStatus(direction == Direction::forward ? AnimationStatus::forward : AnimationStatus::reverse);
  // The status handler may have destroyed the controller, or called stop() or setValue(), which
  // drop the simulation.
  if (!*alive || simulation_ == nullptr) return;
  // At scale 0 onTick() would divide by zero, so the run ends here without waiting for a frame.
  if (scaleAtStart_ == 0.0 || simulation_->isDone(0.0)) {
    finishRun();
    return;
  }
  ticker_->start([this](std::chrono::microseconds elapsed) { onTick(elapsed); });
}

void AnimationController::onTick(std::chrono::microseconds elapsed) {
  if (simulation_ == nullptr) return;
  // At scale 2, 100 ms on the clock are 50 ms of the simulation. The velocity below is divided
  // likewise, to give units per real second.
  const double t = std::chrono::duration<double>(elapsed).count() / scaleAtStart_;
  if (simulation_->isDone(t)) {
    finishRun();
    return;
  }
  velocity_ = simulation_->dx(t) / scaleAtStart_;
  // Last on purpose: the handler may destroy the controller, so no member may be touched after it.
  // The velocity is already set for handlers that read it.
  applyValue(clamp(simulation_->x(t)));
}

void AnimationController::finishRun() {
  ticker_->stop();
  // The end is read before the simulation is freed, and the run is cleared before the signals, so
  // handlers find the controller at rest.
  const double end = simulation_ ? simulation_->finalValue() : value_;
  simulation_.reset();
  velocity_ = 0.0;
  const auto alive = alive_;
  applyValue(clamp(end));
  if (!*alive) return;
  setStatus(direction_ == Direction::forward ? AnimationStatus::completed : AnimationStatus::dismissed);
}

void AnimationController::stop() {
  ticker_->stop();
  simulation_.reset();
  velocity_ = 0.0;
}

void AnimationController::applyValue(double value) {
  // A spring held at a bound by the clamp yields the same value frame after frame and signals it
  // once.
  if (value == value_) return;
  value_ = value;
  // Emitted through a copy, which shares the slots: a handler that destroys the controller
  // then leaves the signal to the copy instead of freeing it under its own emission.
  auto signal = valueChanged_;
  signal.emit();
}

void AnimationController::setStatus(AnimationStatus status) {
  if (status == status_) return;
  status_ = status;
  auto signal = statusChanged_;
  signal.emit(status);
}

void AnimationController::onScaleChanged(double scale) {
  // Only scale 0 touches a current run; other scales apply from the next start().
  if (scale == 0.0 && simulation_ != nullptr) finishRun();
}

}  // namespace qv::anim
