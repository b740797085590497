#pragma once
// A motion that never ends: from one value to another over a period, again and again, either
// jumping back (a turn) or running back the same way (a blink). A controller that follows it
// runs until it is stopped; when motion is reduced it lands at once on its upper value.

#include <chrono>

#include "platform/anim/simulation.h"

namespace qv::anim {

class RepeatSimulation : public Simulation {
 public:
  // `start` is where in the cycle the motion begins, as a value between from and to, going
  // towards `to` first.
  RepeatSimulation(double from, double to, std::chrono::duration<double> period, bool reverse, double start);

  double x(double seconds) const override;
  double dx(double seconds) const override;
  bool isDone(double) const override { return false; }
  double finalValue() const override { return to_; }

 private:
  // Progress 0…1 of the run at `seconds`, and whether it is on its way back.
  double phase(double seconds, bool* back) const;
  double from_;
  double to_;
  double period_;
  bool reverse_;
  double offset_;
};

}  // namespace qv::anim
