#include "platform/anim/simulation.h"

#include <algorithm>
#include <utility>

namespace qv::anim {

TweenSimulation::TweenSimulation(double from, double to, std::chrono::duration<double> duration, Curve curve)
    : from_(from), to_(to), seconds_(std::max(0.0, duration.count())), curve_(std::move(curve)) {}

double TweenSimulation::x(double seconds) const {
  if (seconds_ <= 0.0 || seconds >= seconds_) return to_;
  return from_ + (to_ - from_) * curve_.transform(seconds / seconds_);
}

double TweenSimulation::dx(double seconds) const {
  // A curve is only known by its values, so the slope is a central difference of one
  // millisecond, which is finer than any frame.
  constexpr double h = 0.0005;
  if (seconds_ <= 0.0) return 0.0;
  const double a = std::clamp(seconds - h, 0.0, seconds_);
  const double b = std::clamp(seconds + h, 0.0, seconds_);
  if (b <= a) return 0.0;
  return (x(b) - x(a)) / (b - a);
}

bool TweenSimulation::isDone(double seconds) const { return seconds >= seconds_; }

}  // namespace qv::anim
