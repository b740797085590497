/*
 * Solves a damped spring in closed form and builds settle times and easing curves on that
 * solution. The constructor picks one of three damping regimes and fits two constants to the
 * release position and velocity; position and speed then follow directly for a given time, with no
 * state carried between calls. The settle search steps through those values, and the curve spreads
 * the time it finds over progress 0 to 1.
 */
#include "platform/anim/spring.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace qv::anim {

SpringDescription SpringDescription::withDurationAndBounce(std::chrono::duration<double> duration, double bounce) {
  constexpr double kFourPiSquared = 39.47841760435743;
  const double t = duration.count();
  SpringDescription spring;
  spring.mass = 1.0;
  // At 0.4 s this gives 39.478 / 0.16 ≈ 246.74, and a bounce of 0.4 then gives a damping of 2 ·
  // 0.6 · 15.708 ≈ 18.85. A duration of zero or less has no usable square to divide by, so it gets
  // a very stiff spring.
  spring.stiffness = t > 0.0 ? kFourPiSquared / (t * t) : 1e12;
  const double ratio = bounce > 0.0 ? 1.0 - bounce : 1.0 / (1.0 + bounce);
  spring.damping = 2.0 * ratio * std::sqrt(spring.stiffness);
  return spring;
}

double SpringDescription::dampingRatio() const { return damping / (2.0 * std::sqrt(mass * stiffness)); }

std::string SpringDescription::toString() const {
  return fmt::format("SpringDescription(mass: {}, stiffness: {}, damping: {})", mass, stiffness, damping);
}

SpringSimulation::SpringSimulation(const SpringDescription& spring, double start, double end, double velocity,
                                   Tolerance tolerance)
    : end_(end), tolerance_(tolerance) {
  const double m = spring.mass;
  const double k = spring.stiffness;
  const double c = spring.damping;
  const double distance = start - end;
  const double discriminant = c * c - 4.0 * m * k;
  // Within rounding of critical damping the critical form is the stable one: the other two
  // divide by the root difference, which vanishes there.
  if (std::fabs(discriminant) <= 1e-9 * c * c) {
    kind_ = Kind::critical;
    r1_ = -c / (2.0 * m);
    c1_ = distance;
    // Makes the speed at t = 0, c2 + r1 · c1, equal `velocity`: with mass 1, stiffness 100 and
    // damping 20, released at rest from 0 towards 1, both r1 and c2 are −10.
    c2_ = velocity - r1_ * distance;
  } else if (discriminant > 0.0) {
    kind_ = Kind::over;
    r1_ = (-c - std::sqrt(discriminant)) / (2.0 * m);
    r2_ = (-c + std::sqrt(discriminant)) / (2.0 * m);
    // Solves c1 + c2 = distance and r1 · c1 + r2 · c2 = velocity; with damping 25 in the same
    // example the roots are −20 and −5, c2 is −4/3 and c1 is 1/3.
    c2_ = (velocity - r1_ * distance) / (r2_ - r1_);
    c1_ = distance - c2_;
  } else {
    kind_ = Kind::under;
    w_ = std::sqrt(4.0 * m * k - c * c) / (2.0 * m);
    r1_ = -c / (2.0 * m);
    c1_ = distance;
    c2_ = (velocity - r1_ * distance) / w_;
  }
}

double SpringSimulation::x(double t) const {
  switch (kind_) {
    case Kind::critical:
      return end_ + (c1_ + c2_ * t) * std::exp(r1_ * t);
    case Kind::over:
      return end_ + c1_ * std::exp(r1_ * t) + c2_ * std::exp(r2_ * t);
    case Kind::under:
      return end_ + std::exp(r1_ * t) * (c1_ * std::cos(w_ * t) + c2_ * std::sin(w_ * t));
  }
  return end_;
}

double SpringSimulation::dx(double t) const {
  switch (kind_) {
    case Kind::critical: {
      const double e = std::exp(r1_ * t);
      return (c2_ + r1_ * (c1_ + c2_ * t)) * e;
    }
    case Kind::over:
      return c1_ * r1_ * std::exp(r1_ * t) + c2_ * r2_ * std::exp(r2_ * t);
    case Kind::under: {
      const double e = std::exp(r1_ * t);
      return e * ((c2_ * w_ + r1_ * c1_) * std::cos(w_ * t) + (r1_ * c2_ - c1_ * w_) * std::sin(w_ * t));
    }
  }
  return 0.0;
}

bool SpringSimulation::isDone(double t) const {
  // Both tests are needed: a bouncy spring crosses the target at speed, and stands still for an
  // instant at the far point of each swing.
  return std::fabs(x(t) - end_) < tolerance_.distance && std::fabs(dx(t)) < tolerance_.velocity;
}

std::chrono::microseconds settleTime(const SpringDescription& spring, double tolerance, double step, double limit) {
  const SpringSimulation simulation(spring, 0.0, 1.0, 0.0, Tolerance{tolerance, tolerance});
  // A step of zero or less allows no steps, so the search ends before it looks at the motion.
  const long steps = step > 0.0 ? std::lround(limit / step) : 0;
  long i = 0;
  // Counting steps instead of adding `step` up keeps the times exact multiples of it.
  while (i < steps && !simulation.isDone(static_cast<double>(i) * step)) ++i;
  const double seconds = std::min(static_cast<double>(i) * step, limit);
  return std::chrono::microseconds(std::llround(seconds * 1e6));
}

Curve springCurve(const SpringDescription& spring) {
  const double seconds = std::chrono::duration<double>(settleTime(spring)).count();
  const SpringSimulation simulation(spring, 0.0, 1.0);
  return Curve([simulation, seconds](double u) {
    // At the settle time the spring is only within tolerance of 1, so the end is set outright.
    if (u >= 1.0) return 1.0;
    return simulation.x(u * seconds);
  });
}

}  // namespace qv::anim

std::size_t std::hash<qv::anim::SpringDescription>::operator()(const qv::anim::SpringDescription& s) const noexcept {
  std::size_t h = std::hash<std::string_view>{}("SpringDescription");
  // Multiplying before each XOR makes the order of the fields count.
  for (double v : {s.mass, s.stiffness, s.damping}) h = h * 1000003u ^ std::hash<double>{}(v);
  return h;
}
