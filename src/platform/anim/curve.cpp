#include "platform/anim/curve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace qv::anim {
namespace {

// The Bézier polynomial of one coordinate with its end points at 0 and 1.
double bezier(double a, double b, double u) {
  const double v = 1.0 - u;
  return 3.0 * a * v * v * u + 3.0 * b * v * u * u + u * u * u;
}

double bezierSlope(double a, double b, double u) {
  const double v = 1.0 - u;
  return 3.0 * a * v * v + 6.0 * (b - a) * v * u + 3.0 * (1.0 - b) * u * u;
}

}  // namespace

double Cubic::transform(double t) const {
  if (!(t > 0.0)) return 0.0;  // NaN lands here too
  if (t >= 1.0) return 1.0;
  // Find u with x(u) = t. Newton converges in a few steps for ordinary curves; a curve with a
  // flat stretch in x stalls it, so bisection (x is monotonic for x1, x2 in 0…1) takes over.
  double u = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, u) - t;
    if (std::fabs(error) < 1e-12) return bezier(y1, y2, u);
    const double slope = bezierSlope(x1, x2, u);
    if (std::fabs(slope) < 1e-9) break;
    u -= error / slope;
    if (u < 0.0 || u > 1.0) break;
  }
  double lo = 0.0;
  double hi = 1.0;
  u = t;
  for (int i = 0; i < 100; ++i) {
    const double x = bezier(x1, x2, u);
    if (std::fabs(x - t) < 1e-12) break;
    if (x < t) {
      lo = u;
    } else {
      hi = u;
    }
    u = 0.5 * (lo + hi);
  }
  return bezier(y1, y2, u);
}

std::string Cubic::toString() const {
  return fmt::format("Cubic(x1: {}, y1: {}, x2: {}, y2: {})", x1, y1, x2, y2);
}

Curve::Curve(const Cubic& cubic) : fn_([cubic](double t) { return cubic.transform(t); }) {}

Curve::Curve(std::function<double(double)> fn) : fn_(std::move(fn)) {}

double Curve::transform(double t) const {
  t = t > 0.0 ? std::min(t, 1.0) : 0.0;  // NaN counts as the start
  return fn_ ? fn_(t) : t;
}

Curve intervalCurve(double begin, double end, Curve curve) {
  return Curve([begin, end, curve = std::move(curve)](double t) {
    if (t <= begin) return 0.0;
    if (t >= end || end <= begin) return 1.0;
    return curve.transform((t - begin) / (end - begin));
  });
}

}  // namespace qv::anim

std::size_t std::hash<qv::anim::Cubic>::operator()(const qv::anim::Cubic& c) const noexcept {
  std::size_t h = std::hash<std::string_view>{}("Cubic");
  for (double v : {c.x1, c.y1, c.x2, c.y2}) h = h * 1000003u ^ std::hash<double>{}(v);
  return h;
}
