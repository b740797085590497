/*
 * Draws illustrations, rings, glows, masks and seat bars with cairo, scaled or centred in the size
 * the caller passes. Inputs come from the painter's fields, and animated painters read their
 * controller during the paint, so the same painter gives a new frame on each call. Each paint
 * wraps its work in save and restore, which hands the colour, line and transform settings back
 * unchanged. Geometry that needs deciding first, such as ring radii, seat slots and the usage
 * sweep, is computed by separate functions that paint then calls.
 */
#include "ui/kit/painters.h"

#include <algorithm>
#include <cmath>

#include "platform/anim/curve.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

namespace {

constexpr double kPi = M_PI;

// The colour with its alpha replaced by `a` (0…1).
Argb at(Argb colour, double a) {
  // Clamping first keeps the cast to eight bits from wrapping: 0.55 becomes 140, and 1.2 becomes
  // 255 like 1.0.
  return colour.withAlpha(static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255)));
}

// Without a controller the value is 0: a halo stays at its smallest, a skeleton keeps colourA and
// a ripple draws nothing.
double valueOf(const anim::AnimationController* animation) { return animation ? animation->value() : 0.0; }

void hatchSlot(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, Argb colour) {
  cr->save();
  roundedRectPath(cr, x, y, w, h, 4);
  cr->clip();
  setSourceArgb(cr, at(colour, 0.55));
  cr->set_line_width(1.2);
  // Lines rise to the right at 45 degrees and so drift by h. Starting at x - h lets the first one
  // reach the top left corner; the clip cuts off what sticks out.
  for (double start = x - h; start <= x + w + h; start += 5) {
    cr->move_to(start, y + h);
    cr->line_to(start + h, y);
  }
  cr->stroke();
  cr->restore();
}

}  // namespace

void EmptyIllustrationPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const double s = std::min(width, height);
  const double cx = width / 2;
  const double cy = height / 2;
  const Argb p = colours.primary;
  cr->save();
  setSourceArgb(cr, at(p, 0.08));
  cr->arc(cx, cy, s / 2, 0, 2 * kPi);
  cr->fill();
  cr->set_line_width(2.4);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  // Fills the current path and keeps it for the outline; a plain fill would clear it and leave
  // nothing to stroke.
  auto tintThenLine = [&] {
    setSourceArgb(cr, at(p, 0.18));
    cr->fill_preserve();
    setSourceArgb(cr, p);
    cr->stroke();
  };
  switch (kind) {
    case EmptyIllustration::gifts: {
      const double w = 0.5 * width;
      const double h = 0.42 * height;
      const double left = cx - w / 2;
      const double top = cy + 8 - h / 2;
      roundedRectPath(cr, left, top, w, h, 6);
      tintThenLine();
      setSourceArgb(cr, colours.secondary);
      cr->rectangle(cx - 6, top, 12, h);
      cr->fill();
      setSourceArgb(cr, p);
      cr->move_to(left, top + 14);
      cr->line_to(left + w, top + 14);
      cr->stroke();
      // Two bow loops, each 1.6π long, which leaves a gap of 72 degrees. The left one starts at
      // 0.2π and opens to the right, the other at -0.8π and opens to the left, so the gaps face
      // each other.
      for (const auto& [x, start] : {std::pair{cx - 14, 0.6283185307179586}, std::pair{cx + 14, -2.5132741228718345}}) {
        cr->begin_new_sub_path();
        cr->arc(x, top - 6, 10, start, start + 5.026548245743669);
        cr->stroke();
      }
      break;
    }
    case EmptyIllustration::news: {
      const double w = 0.62 * width;
      const double h = 0.6 * height;
      const double left = cx - w / 2;
      const double top = cy - h / 2;
      roundedRectPath(cr, left, top, w, h, 6);
      tintThenLine();
      roundedRectPath(cr, left + 10, top + 10, w / 2, 8, 2);
      cr->stroke();
      for (int j = 0; j < 4; ++j) {
        const double y = top + 28 + 10 * j;
        const double length = w - 20 - (j == 1 || j == 3 ? 0.18 * w : 0);
        cr->move_to(left + 10, y);
        cr->line_to(left + 10 + length, y);
        cr->stroke();
      }
      break;
    }
    case EmptyIllustration::subscriptions: {
      const double w = 0.56 * width;
      const double h = 0.34 * height;
      double frontLeft = 0;
      double frontTop = 0;
      // Cards go from back to front. After the loop frontLeft and frontTop hold the last card, at
      // offset -8, and the strip below is placed on it.
      for (const double offset : {8.0, 0.0, -8.0}) {
        frontLeft = cx + offset - w / 2;
        frontTop = cy + offset - h / 2;
        roundedRectPath(cr, frontLeft, frontTop, w, h, 10);
        tintThenLine();
      }
      roundedRectPath(cr, frontLeft + 12, frontTop + 12, 0.32 * w, 4, 2);
      setSourceArgb(cr, colours.secondary);
      cr->fill();
      break;
    }
  }
  cr->restore();
}

void SpinnerRingPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const double w = width - 1.5;
  const double h = height - 1.5;
  if (w <= 0 || h <= 0) return;
  cr->save();
  setSourceArgb(cr, colour);
  cr->set_line_width(1.5);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  // An arc of the (possibly oval) rectangle inset by 0.75.
  cr->translate(width / 2, height / 2);
  // Turns the unit circle into the oval. Width 20 gives a half axis of 9.25, and half the 1.5
  // stroke brings the edge to 10.
  cr->scale(w / 2, h / 2);
  cr->arc(0, 0, 1, 0, 4.71238898038469);
  // Restoring drops the scale but not the path, which cairo keeps outside the saved state.
  // Stroking afterwards gives an even 1.5 line; under the scale the pen would be stretched too.
  cr->restore();
  cr->save();
  setSourceArgb(cr, colour);
  cr->set_line_width(1.5);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->stroke();
  cr->restore();
}

void QrPathPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  // The count is a divisor below, so an empty code has to leave here.
  if (!path || path->moduleCount <= 0) return;
  cr->save();
  // From here one unit is one module, so the rectangles can be used in module coordinates.
  cr->scale(width / path->moduleCount, height / path->moduleCount);
  cr->set_source_rgb(0, 0, 0);
  for (const auto& r : path->rects) cr->rectangle(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  cr->fill();
  cr->restore();
}

void PulseHaloPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const double a = valueOf(animation);
  const double alpha = (1 - a) * 0.6;
  if (alpha <= 0) return;
  // The halo grows from 7 to 18.2 while it fades from 0.6 to 0, and never outgrows the view.
  // Halfway, the diameter is 12.6 and the alpha 0.3.
  const double diameter = std::min(std::min(width, height), 7 * (1 + 1.6 * a));
  const double radius = diameter / 2 - 0.5;
  if (radius <= 0) return;
  cr->save();
  setSourceArgb(cr, at(colour, alpha));
  cr->set_line_width(1);
  cr->arc(width / 2, height / 2, radius, 0, 2 * kPi);
  cr->stroke();
  cr->restore();
}

void SkeletonPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  cr->save();
  setSourceArgb(cr, lerpArgb(colourA, colourB, valueOf(animation)));
  roundedRectPath(cr, 0, 0, width, height, radius);
  cr->fill();
  cr->restore();
}

void PhotoCropMaskPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const double s = std::min(width, height);
  cr->save();
  // With the even-odd rule the circle inside the rectangle counts as outside, so the dimming
  // leaves a round hole.
  cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  cr->rectangle(0, 0, width, height);
  // Without a new sub-path the arc would be joined to the rectangle by a line and spoil the mask.
  cr->begin_new_sub_path();
  cr->arc(width / 2, height / 2, s / 2, 0, 2 * kPi);
  setSourceArgb(cr, dim);
  cr->fill();
  // Pulled in by half the line width, so the ring lies wholly inside the hole.
  cr->arc(width / 2, height / 2, s / 2 - 0.75, 0, 2 * kPi);
  setSourceArgb(cr, ring);
  cr->set_line_width(1.5);
  cr->stroke();
  cr->restore();
}

std::vector<double> ConcentricRingsPainter::radiiFor(double width, double height) {
  std::vector<double> radii;
  // A size of 200 gives 100, 74, 48 and 22; a radius of exactly 20 is left out, and a small view
  // gives an empty list.
  for (double r = std::min(width, height) / 2; r > 20; r -= 26) radii.push_back(r);
  return radii;
}

void ConcentricRingsPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  cr->save();
  setSourceArgb(cr, colour);
  cr->set_line_width(1);
  for (const double r : radiiFor(width, height)) {
    cr->begin_new_sub_path();
    cr->arc(width / 2, height / 2, r, 0, 2 * kPi);
    cr->stroke();
  }
  cr->restore();
}

// The same limit at which paint stops before the arcs; change both together.
bool ConnectGlowPainter::drawsArcs() const { return model && model->arcVisibility >= 0.005; }

void ConnectGlowPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  if (!model) return;
  const GlowModel& m = *model;
  const double s = std::min(width, height);
  const double cx = width / 2;
  const double cy = height / 2;
  const double g = std::clamp(valueOf(glow), 0.0, 1.0);
  const double r = s / 2 - 2;
  const double o = std::clamp(m.busy, 0.0, 1.0);
  const double t = std::clamp(m.arcVisibility, 0.0, 1.0);
  // A breath between 0 and 1 every 4.2 seconds, held at the middle when still.
  const double b = m.still ? 0.5 : 0.5 + 0.5 * std::sin(2 * kPi * m.elapsedSeconds / 4.2);
  cr->save();
  // 2. The glow: from 72 px out, brightest at 97 to 100 px, gone at the edge.
  const double v = (1 - 0.4 * o) * g * (0.35 * b + 0.65);
  if (v > 0.005) {
    // This is again half the smaller side. Stops are fractions of it: at 150, the 72 px start is
    // 0.48. In small views the clamp gathers the outer stops at the edge.
    const double w = r + 2;
    auto gradient = Cairo::RadialGradient::create(cx, cy, 0, cx, cy, w);
    auto stop = [&](double offset, double alpha) {
      const Argb c = at(main, alpha);
      gradient->add_color_stop_rgba(std::clamp(offset, 0.0, 1.0), c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0,
                                    c.alpha() / 255.0);
    };
    stop(72 / w, 0);
    stop((3 * b + 97) / w, 0.36 * v);
    stop((5 * b + 107) / w, 0.14 * v);
    stop(1.0, 0);
    gradient->set_extend(Cairo::EXTEND_PAD);
    cr->set_source(gradient);
    cr->arc(cx, cy, w, 0, 2 * kPi);
    cr->fill();
  }
  // 3. The outer ring.
  const Argb tinted = lerpArgb(main, busy, o);
  setSourceArgb(cr, lerpArgb(idleRing, at(tinted, 0.22), t));
  cr->set_line_width(1);
  cr->arc(cx, cy, r, 0, 2 * kPi);
  cr->stroke();
  // 4. The inner ring.
  const double i = g * (1 - o) * t;
  // Lies 45 % of the way from 98 to the outer ring: with r 148 it is 120.5.
  const double ri = 98 + 0.45 * (r - 98);
  if (i > 0.005) {
    setSourceArgb(cr, at(main, 0.08 * i));
    cr->arc(cx, cy, ri, 0, 2 * kPi);
    cr->stroke();
  }
  // The early exit needs its own restore to match the save above.
  if (t < 0.005) {
    cr->restore();
    return;
  }
  // 6. The main arc, a comet ending at the head angle.
  const Argb k = tinted;
  // Idle, the comet is 2.3 rad long; fully busy, it swings between 0.9 and 2.8 every 1.5 seconds.
  // Values of o in between blend the two without a jump.
  const double length = 2.3 + o * (0.9 + 1.9 * (0.5 + 0.5 * std::sin(2 * kPi * m.elapsedSeconds / 1.5)) - 2.3);
  const double start = m.headAngle - length;
  // Stops are fractions of a full turn, so 2.3 rad ends at about 0.366. The tail is transparent
  // and the head has alpha t.
  const std::vector<SweepStop> cometStops{{0, at(k, 0)}, {length / (2 * kPi), at(k, t)}};
  if (comet) {
    comet->paint(cr, cx, cy, r, 2.6, start, length, cometStops);
  } else {
    strokeSweepGradientArc(cr, cx, cy, r, 2.6, start, length, start, cometStops);
  }
  const double hx = cx + r * std::cos(m.headAngle);
  const double hy = cy + r * std::sin(m.headAngle);
  // The head gets a soft spot of radius 9 and, on top, a small core mixed 60 % towards white.
  auto soft = Cairo::RadialGradient::create(hx, hy, 0, hx, hy, 9);
  soft->add_color_stop_rgba(0, k.red() / 255.0, k.green() / 255.0, k.blue() / 255.0, 0.55 * t);
  soft->add_color_stop_rgba(1, k.red() / 255.0, k.green() / 255.0, k.blue() / 255.0, 0);
  cr->set_source(soft);
  cr->arc(hx, hy, 9, 0, 2 * kPi);
  cr->fill();
  setSourceArgb(cr, at(lerpArgb(k, Argb{0xFFFFFFFF}, 0.6), t));
  cr->arc(hx, hy, 2.6 * 0.75, 0, 2 * kPi);
  cr->fill();
  // 7. The inner arc, brightest at its start.
  if (i > 0.005) {
    const double sweep = 1.4;
    const std::vector<SweepStop> innerStops{{0, at(main, 0.6 * i)}, {sweep / (2 * kPi), at(main, 0)}};
    if (innerArc) {
      innerArc->paint(cr, cx, cy, ri, 1.6, m.innerAngle, sweep, innerStops);
    } else {
      strokeSweepGradientArc(cr, cx, cy, ri, 1.6, m.innerAngle, sweep, m.innerAngle, innerStops);
    }
  }
  cr->restore();
}

void ConnectRipplePainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const double e = valueOf(animation);
  // Both ends draw nothing, so a controller resting at 0 or 1 leaves no circle behind.
  if (e <= 0 || e >= 1) return;
  const double f = anim::curves::easeOutCubic.transform(e);
  const double s = std::min(width, height);
  // The radius follows the eased value but the alpha the raw one, so the ripple spreads fast and
  // fades evenly. In a 300 px view it runs from 98 to 150.
  const double r = 98 + (s / 2 - 98) * f;
  cr->save();
  setSourceArgb(cr, at(colour, 0.12 * (1 - e)));
  cr->arc(width / 2, height / 2, r, 0, 2 * kPi);
  cr->fill();
  setSourceArgb(cr, at(colour, 0.55 * (1 - e)));
  cr->set_line_width((1 - f) * 2 + 0.5);
  // In a tiny view r can fall below 1, and the radius must not go negative.
  cr->arc(width / 2, height / 2, std::max(0.0, r - 1), 0, 2 * kPi);
  cr->stroke();
  cr->restore();
}

SeatSlotsPainter::Layout SeatSlotsPainter::layout(double width) const {
  Layout out;
  int n = 0;
  int slotsWithUnits = 0;
  for (const auto& e : entries) {
    n += std::max(0, e.count);
    if (e.count > 0) ++slotsWithUnits;
  }
  if (n == 0 || width <= 0) return out;
  // A marker needs at least one unit on either side, so 0 and n give none.
  const bool marker = markerIndex >= 1 && markerIndex < n;
  const double extra = marker ? 6 : 0;
  const int gaps = grouped ? std::max(0, slotsWithUnits - 1) : n - 1;
  // What remains after gaps and marker space is shared per unit. Two used and two free, ungrouped,
  // marker at 2 and width 100: (100 - 9 - 6) / 4 = 21.25.
  const double u = (width - 3.0 * gaps - extra) / n;
  // Too narrow for the gaps alone: the empty layout makes paint draw nothing.
  if (u <= 0) return out;
  double x = 0;
  int j = 0;
  bool first = true;
  auto place = [&](SlotKind kind, double w, int units) {
    if (!first) x += 3;
    if (marker && j == markerIndex) {
      x += extra;
      // Centres the line in the widened gap of 9. In that example the gap runs from 45.5 to 54.5
      // and the marker stands at 50.
      out.markerX = x - 4.5;
    }
    first = false;
    out.slots.push_back({kind, x, w});
    x += w;
    j += units;
  };
  for (const auto& e : entries) {
    if (e.count <= 0) continue;
    if (grouped) {
      // A group is one slot as wide as its units together, and j moves on by all of them.
      place(e.kind, u * e.count, e.count);
    } else {
      for (int k = 0; k < e.count; ++k) place(e.kind, u, 1);
    }
  }
  return out;
}

void SeatSlotsPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const Layout l = layout(width);
  if (l.slots.empty()) return;
  cr->save();
  if (l.markerX) {
    setSourceArgb(cr, markerAndPending);
    cr->rectangle(*l.markerX - 0.5, -3, 1, height + 6);
    cr->fill();
  }
  for (const auto& slot : l.slots) {
    switch (slot.kind) {
      case SlotKind::used:
        setSourceArgb(cr, usedFill);
        roundedRectPath(cr, slot.x, 0, slot.width, height, 4);
        cr->fill();
        break;
      case SlotKind::free:
        setSourceArgb(cr, outline);
        cr->set_line_width(1);
        // The half pixel inset keeps the 1 px outline inside the slot.
        roundedRectPath(cr, slot.x + 0.5, 0.5, slot.width - 1, height - 1, 4);
        cr->stroke();
        break;
      case SlotKind::pending: {
        hatchSlot(cr, slot.x, 0, slot.width, height, hatch);
        setSourceArgb(cr, markerAndPending);
        cr->set_line_width(1);
        const std::vector<double> dashes{3, 2.5};
        cr->set_dash(dashes, 0);
        roundedRectPath(cr, slot.x + 0.5, 0.5, slot.width - 1, height - 1, 4);
        cr->stroke();
        // Later slots share this context and would otherwise get dashed outlines too.
        cr->unset_dash();
        break;
      }
      case SlotKind::shared:
        setSourceArgb(cr, sharedFill);
        roundedRectPath(cr, slot.x, 0, slot.width, height, 4);
        cr->fill();
        hatchSlot(cr, slot.x, 0, slot.width, height, hatch);
        setSourceArgb(cr, outline);
        cr->set_line_width(1);
        roundedRectPath(cr, slot.x + 0.5, 0.5, slot.width - 1, height - 1, 4);
        cr->stroke();
        break;
    }
  }
  cr->restore();
}

std::optional<double> UsageRingPainter::sweepFor(double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  // Negated so that a NaN fraction also gives no arc.
  if (!(f > 0)) return std::nullopt;
  return std::max(0.02, 2 * kPi * f);
}

void UsageRingPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  const double w = width - 9;
  const double h = height - 9;
  if (w <= 0 || h <= 0) return;
  // Inset by the line width: at 100 the radius is 45.5 and the stroke's outer edge 50.
  const double radius = std::min(w, h) / 2;
  cr->save();
  cr->set_line_width(9);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  setSourceArgb(cr, track);
  cr->arc(width / 2, height / 2, radius, 0, 2 * kPi);
  cr->stroke();
  if (const auto sweep = sweepFor(fraction)) {
    setSourceArgb(cr, arc);
    // Starts at the top and runs clockwise, as y points down; 0.25 ends at the right.
    cr->arc(width / 2, height / 2, radius, -kPi / 2, -kPi / 2 + *sweep);
    cr->stroke();
  }
  cr->restore();
}

}  // namespace qv
