/*
 * Turns elapsed time into a position by splitting it into whole periods and a fraction, through
 * one helper that position and velocity share.
 */
#include "platform/anim/repeat_simulation.h"

#include <algorithm>
#include <cmath>

namespace qv::anim {

RepeatSimulation::RepeatSimulation(double from, double to, std::chrono::duration<double> period, bool reverse,
                                   double start)
    : from_(from), to_(to), period_(std::max(period.count(), 1e-6)), reverse_(reverse) {
  const double range = to_ - from_;
  // The start value becomes a time shift: from 0 to 10 over 2 s, a start of 5 gives 1 s. An empty
  // range would divide by zero, so it gets no shift.
  offset_ = range != 0.0 ? std::clamp((start - from_) / range, 0.0, 1.0) * period_ : 0.0;
}

double RepeatSimulation::phase(double seconds, bool* back) const {
  const double t = seconds + offset_;
  const double cycles = t / period_;
  double whole = std::floor(cycles);
  double p = cycles - whole;
  *back = reverse_ && static_cast<long long>(whole) % 2 == 1;
  // At 1.25 periods with reverse set, run 1 is odd, so 0.25 turns into 0.75.
  return *back ? 1.0 - p : p;
}

double RepeatSimulation::x(double seconds) const {
  bool back = false;
  return from_ + (to_ - from_) * phase(seconds, &back);
}

double RepeatSimulation::dx(double seconds) const {
  bool back = false;
  phase(seconds, &back);
  const double speed = (to_ - from_) / period_;
  return back ? -speed : speed;
}

}  // namespace qv::anim
