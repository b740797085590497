#pragma once
// The process-wide animation scale, the one place reduced motion takes effect.
//
// Every duration an animation runs for is multiplied by the scale (its clock runs 1/scale
// times as fast); at 0 no animation runs: each jumps to where it would end. The application
// sets it from the user's and the platform's reduced-motion choices; it starts at 1.

#include <chrono>

#include <sigc++/sigc++.h>

namespace qv::anim {

double animationScale();
// A scale below 0, infinite or not a number is taken as 1. Running animations jump to their
// end when the scale becomes 0; any other change applies to animations started afterwards.
void setAnimationScale(double scale);
// True while the scale is 0.
bool motionReduced();

// `duration` as the current scale lets it run: zero while motion is reduced.
std::chrono::microseconds scaledDuration(std::chrono::duration<double> duration);

// Emitted after every change of the scale, with the new value.
sigc::signal<void(double)>& signalAnimationScaleChanged();

// Back to the start state (scale 1) for tests; handlers stay connected and are told.
void resetAnimationScaleForTests();

}  // namespace qv::anim
