/*
 * Holds one scale factor and its change signal for the whole process; the setter stores the
 * normalised value before it emits, so a handler that reads the scale back sees the new one.
 */
#include "platform/anim/animation_scale.h"

#include <cmath>

namespace qv::anim {
namespace {

struct ScaleState {
  double scale = 1.0;
  sigc::signal<void(double)> changed;
};

ScaleState& scaleState() {
  static ScaleState state;
  return state;
}

}  // namespace

double animationScale() { return scaleState().scale; }

void setAnimationScale(double scale) {
  if (!std::isfinite(scale) || scale < 0.0) scale = 1.0;
  auto& state = scaleState();
  if (state.scale == scale) return;
  state.scale = scale;
  state.changed.emit(scale);
}

bool motionReduced() { return scaleState().scale == 0.0; }

std::chrono::microseconds scaledDuration(std::chrono::duration<double> duration) {
  const double micros = duration.count() * 1e6 * scaleState().scale;
  // The negated test sends zero, negative and NaN products to zero; 280 ms at scale 0.5 passes it
  // and becomes 140000 µs.
  if (!(micros > 0.0)) return std::chrono::microseconds(0);
  return std::chrono::microseconds(std::llround(micros));
}

sigc::signal<void(double)>& signalAnimationScaleChanged() { return scaleState().changed; }

void resetAnimationScaleForTests() { setAnimationScale(1.0); }

}  // namespace qv::anim
