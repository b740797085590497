#pragma once
// A motion as a function of time: what an AnimationController follows frame by frame.

#include <chrono>

#include "platform/anim/curve.h"

namespace qv::anim {

class Simulation {
 public:
  virtual ~Simulation() = default;
  // Position and velocity (units per second) `seconds` after the start.
  virtual double x(double seconds) const = 0;
  virtual double dx(double seconds) const = 0;
  virtual bool isDone(double seconds) const = 0;
  // Where the motion rests when done; a controller lands exactly here.
  virtual double finalValue() const = 0;
};

// From one value to another over a fixed duration along a curve.
class TweenSimulation : public Simulation {
 public:
  TweenSimulation(double from, double to, std::chrono::duration<double> duration, Curve curve = Curve());

  double x(double seconds) const override;
  double dx(double seconds) const override;
  bool isDone(double seconds) const override;
  double finalValue() const override { return to_; }

 private:
  double from_;
  double to_;
  double seconds_;
  Curve curve_;
};

}  // namespace qv::anim
