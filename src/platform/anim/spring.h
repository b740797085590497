#pragma once
// Damped springs: the physical description, the one made from a perceived duration and a
// bounce, the simulation towards a target, its settle time and a curve sampled from it.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/anim/curve.h"
#include "platform/anim/simulation.h"

namespace qv::anim {

struct SpringDescription {
  double mass = 1.0;
  double stiffness = 100.0;
  double damping = 20.0;

  // The spring perceived as taking `duration` and overshooting by `bounce` (0 none, towards 1
  // more; negative values overdamp): mass 1, stiffness 4π²/T², damping ratio 1 − bounce for a
  // positive bounce and 1 / (1 + bounce) otherwise, damping 2·ratio·√stiffness.
  static SpringDescription withDurationAndBounce(std::chrono::duration<double> duration, double bounce = 0.0);

  double dampingRatio() const;

  bool operator==(const SpringDescription&) const = default;
  std::string toString() const;
};

// How close to rest counts as rest: distance to the target and speed, both in value units.
struct Tolerance {
  double distance = 1e-3;
  double velocity = 1e-3;
  bool operator==(const Tolerance&) const = default;
};

// The closed-form motion of a spring released at `start` with `velocity`, pulled to `end`.
class SpringSimulation : public Simulation {
 public:
  SpringSimulation(const SpringDescription& spring, double start, double end, double velocity = 0.0,
                   Tolerance tolerance = {});

  double x(double seconds) const override;
  double dx(double seconds) const override;
  bool isDone(double seconds) const override;
  double finalValue() const override { return end_; }

 private:
  enum class Kind { critical, over, under };
  Kind kind_;
  double end_;
  Tolerance tolerance_;
  // x(t) − end: critical (c1 + c2·t)·e^(r·t); over c1·e^(r1·t) + c2·e^(r2·t);
  // under e^(r·t)·(c1·cos ωt + c2·sin ωt).
  double r1_ = 0.0;
  double r2_ = 0.0;
  double w_ = 0.0;
  double c1_ = 0.0;
  double c2_ = 0.0;
};

// Time for the spring to settle from 0 at rest to 1: stepping by `step` seconds from 0, the
// first time at which both the distance to 1 and the speed are within `tolerance`, at most
// `limit`; rounded to whole microseconds.
std::chrono::microseconds settleTime(const SpringDescription& spring, double tolerance = 1e-3, double step = 1e-3,
                                     double limit = 5.0);

// Progress u in 0…1 mapped to the spring's position at u × settleTime, ending exactly on 1.
Curve springCurve(const SpringDescription& spring);

}  // namespace qv::anim

template <>
struct std::hash<qv::anim::SpringDescription> {
  std::size_t operator()(const qv::anim::SpringDescription& s) const noexcept;
};
