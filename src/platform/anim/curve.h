#pragma once
// Easing curves: cubic Béziers with the standard named ones, intervals, and an erased Curve
// that controllers and transitions take by value.

#include <cstddef>
#include <functional>
#include <string>

namespace qv::anim {

// A cubic Bézier from (0, 0) to (1, 1) with the control points (x1, y1) and (x2, y2). x1 and
// x2 must lie in 0…1 so that the curve is a function of time; y may overshoot.
struct Cubic {
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 1.0;
  double y2 = 1.0;

  // The eased progress at time t in 0…1; t outside that range is clamped, and the ends map
  // exactly to 0 and 1.
  double transform(double t) const;

  bool operator==(const Cubic&) const = default;
  std::string toString() const;
};

namespace curves {
inline constexpr Cubic linear{0.0, 0.0, 1.0, 1.0};
inline constexpr Cubic ease{0.25, 0.1, 0.25, 1.0};
inline constexpr Cubic easeIn{0.42, 0.0, 1.0, 1.0};
inline constexpr Cubic easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr Cubic easeInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr Cubic easeOutCubic{0.215, 0.61, 0.355, 1.0};
// A fast start that glides into place: entering scales and appear-once fades.
inline constexpr Cubic emphasizedDecelerate{0.05, 0.7, 0.1, 1.0};
// A slow start that leaves quickly: fading things out.
inline constexpr Cubic emphasizedAccelerate{0.3, 0.0, 0.8, 0.15};
}  // namespace curves

// Any easing function of progress 0…1, held by value. An empty Curve is linear.
class Curve {
 public:
  Curve() = default;
  Curve(const Cubic& cubic);  // NOLINT(google-explicit-constructor): curves read like values
  explicit Curve(std::function<double(double)> fn);

  double transform(double t) const;

 private:
  std::function<double(double)> fn_;
};

// The curve run inside [begin, end] of the parent's time: 0 before begin, 1 after end, and
// `curve` over the stretch between (a fade that is done after 60 % of a transition).
Curve intervalCurve(double begin, double end, Curve curve = Curve());

}  // namespace qv::anim

template <>
struct std::hash<qv::anim::Cubic> {
  std::size_t operator()(const qv::anim::Cubic& c) const noexcept;
};
