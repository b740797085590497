/*
 * Holds the motion rules of the interface: shared springs and sheet timings, the switch that turns
 * animations off for a part of the widget tree, and the arithmetic of dialog and page transitions.
 * Tokens are built on first use and then shared by reference. The style functions look up the
 * switch through the widget's ancestors on each call, whereas the page functions are told about
 * reduced motion by their caller and depend only on their arguments.
 */
#include "ui/kit/motion.h"

#include <glib-object.h>
#include <gtkmm/widget.h>

#include <memory>

#include "platform/anim/animation_scale.h"

namespace qv {

namespace {
constexpr const char* kDisabledKey = "qv-disable-animations";
// Values a spring can overshoot to are far inside this.
constexpr double kUnboundedLimit = 1e9;
}  // namespace

const anim::SpringDescription& MotionTokens::springQuick() {
  static const auto s = anim::SpringDescription::withDurationAndBounce(std::chrono::milliseconds(200), 0.0);
  return s;
}
const anim::SpringDescription& MotionTokens::springSmooth() {
  static const auto s = anim::SpringDescription::withDurationAndBounce(std::chrono::milliseconds(380), 0.0);
  return s;
}
const anim::SpringDescription& MotionTokens::springBouncy() {
  static const auto s = anim::SpringDescription::withDurationAndBounce(std::chrono::milliseconds(420), 0.18);
  return s;
}
const anim::SpringDescription& MotionTokens::springPlayful() {
  static const auto s = anim::SpringDescription::withDurationAndBounce(std::chrono::milliseconds(520), 0.4);
  return s;
}
const anim::SpringDescription& MotionTokens::sheetSpring() {
  static const auto s = anim::SpringDescription::withDurationAndBounce(std::chrono::milliseconds(400), 0.0);
  return s;
}
// Derived from the sheet spring, so changing that spring retimes the sheet as well.
std::chrono::microseconds MotionTokens::sheetSettleTime() {
  static const auto t = anim::settleTime(sheetSpring());
  return t;
}
const anim::Curve& MotionTokens::sheetSpringCurve() {
  static const auto c = anim::springCurve(sheetSpring());
  return c;
}
// Opening takes its time and curve from the spring, closing from fixed tokens. Going through the
// accessor functions guarantees that the spring, its settle time and its curve exist before this
// style is built.
const AnimationStyle& MotionTokens::sheetStyle() {
  static const AnimationStyle s{sheetSettleTime(), sheetSpringCurve(),
                                std::chrono::duration_cast<std::chrono::microseconds>(sheetCloseDuration),
                                anim::Curve(sheetClose)};
  return s;
}

// The wide bounds leave room for a spring to pass its target. The duration is zero because the
// length of the motion comes from the simulation handed over in springTo.
anim::AnimationController::Options unboundedController(double value) {
  return {.duration = std::chrono::milliseconds(0),
          .reverseDuration = std::nullopt,
          .lowerBound = -kUnboundedLimit,
          .upperBound = kUnboundedLimit,
          .value = value};
}

// Starts from the controller's present value and, unless a velocity is given, its present
// velocity, so a motion can be redirected midway without a jump. At 40 and moving at 300, a new
// target of 100 starts a spring at 40 with velocity 300. Both are read before the new simulation
// replaces the running one.
anim::AnimationController& springTo(anim::AnimationController& controller, const anim::SpringDescription& spring,
                                    double target, std::optional<double> velocity) {
  const double v = velocity.value_or(controller.velocity());
  controller.animateWith(std::make_unique<anim::SpringSimulation>(spring, controller.value(), target, v));
  return controller;
}

// Walks from the widget itself up to the root, and the nearest mark wins: an inner scope set to
// false overrides an outer one set to true. None means that no ancestor carries a mark.
std::optional<bool> scopedAnimationsDisabled(const Gtk::Widget& widget) {
  for (auto* w = const_cast<Gtk::Widget*>(&widget); w; w = w->get_parent()) {
    gpointer p = g_object_get_data(G_OBJECT(w->gobj()), kDisabledKey);
    if (p) return GPOINTER_TO_INT(p) == 2;
  }
  return std::nullopt;
}

// Reduced motion comes first, so a scope set to false cannot bring animations back.
bool animationsDisabled(const Gtk::Widget& widget) {
  if (anim::motionReduced()) return true;
  return scopedAnimationsDisabled(widget).value_or(false);
}

void setAnimationsDisabledScope(Gtk::Widget& widget, bool disabled) {
  // 1 and 2 so that "scope says no" is told apart from "no scope here" (null).
  g_object_set_data(G_OBJECT(widget.gobj()), kDisabledKey, GINT_TO_POINTER(disabled ? 2 : 1));
}

// Not the same as setting the scope to false: with the mark removed the lookup goes on to the
// parents, while a false mark ends it.
void clearAnimationsDisabledScope(Gtk::Widget& widget) {
  g_object_set_data(G_OBJECT(widget.gobj()), kDisabledKey, nullptr);
}

// Returned by value, so a scope changed later has no effect on a style already handed out.
AnimationStyle sheetStyleFor(const Gtk::Widget& widget) {
  if (animationsDisabled(widget)) return AnimationStyle{};
  return MotionTokens::sheetStyle();
}

AnimationStyle dialogStyleFor(const Gtk::Widget& widget) {
  if (animationsDisabled(widget)) return AnimationStyle{};
  return AnimationStyle{std::chrono::duration_cast<std::chrono::microseconds>(MotionTokens::dialogOpen),
                        anim::Curve(), std::chrono::duration_cast<std::chrono::microseconds>(MotionTokens::dialogClose),
                        anim::Curve()};
}

// Opening shrinks from 1.08 to 1 along the enter curve; closing is linear, and as `a` falls from 1
// to 0 the scale goes from 1 to 0.96, passing 0.98 at one half.
double dialogScaleValue(double a, bool closing) {
  if (closing) return 0.96 + (1.0 - 0.96) * a;
  return 1.08 + (1.0 - 1.08) * MotionTokens::enterScale.transform(a);
}

const char* toString(PageTransitionKind kind) {
  switch (kind) {
    case PageTransitionKind::desktop: return "PageTransitionKind.desktop";
    case PageTransitionKind::mobile: return "PageTransitionKind.mobile";
    case PageTransitionKind::still: return "PageTransitionKind.still";
  }
  return "PageTransitionKind.?";
}

// The order of the checks matters: reduced motion beats everything, and a television gets the
// desktop transition even when its platform is android.
PageTransitionKind pageTransitionFor(TargetPlatform platform, bool isTelevision, bool reduceMotion) {
  if (reduceMotion) return PageTransitionKind::still;
  if (isTelevision) return PageTransitionKind::desktop;
  switch (platform) {
    case TargetPlatform::android:
    case TargetPlatform::ios: return PageTransitionKind::mobile;
    case TargetPlatform::linuxDesktop:
    case TargetPlatform::windows:
    case TargetPlatform::fuchsia: return PageTransitionKind::desktop;
  }
  return PageTransitionKind::desktop;
}

// `entering` and `covered` are separate progresses from 0 to 1, since a page can be arriving or
// lying under a newer one. A default-built transform stands for a page at rest.
PageTransform pageTransform(PageTransitionKind kind, double entering, double covered, bool reduceMotion) {
  PageTransform t;
  if (kind == PageTransitionKind::still) return t;
  if (kind == PageTransitionKind::desktop) {
    // With reduced motion the desktop kind drops its fade too, while the mobile kind below keeps
    // the fade and loses only the slide.
    if (reduceMotion) return t;
    // The fade is squeezed into the first 60% of the entrance, so the page is fully opaque while
    // it is still growing from 0.95 to 1.
    t.opacity = anim::intervalCurve(0.0, 0.6, MotionTokens::pageFade).transform(entering);
    t.enteringScale = 0.95 + 0.05 * MotionTokens::enterScale.transform(entering);
    t.coveredScale = 1.0 + 0.03 * MotionTokens::enterScale.transform(covered);
    return t;
  }
  // Mobile: the entering page slides in from the right edge; the covered page drifts left.
  if (reduceMotion) {
    t.opacity = MotionTokens::pageFade.transform(entering);
    return t;
  }
  // The two parts add up: 1 before entering, 0 once in place, and -0.3 when fully covered by the
  // next page.
  t.shiftX = (1.0 - MotionTokens::enterScale.transform(entering)) - 0.3 * MotionTokens::enterScale.transform(covered);
  return t;
}

}  // namespace qv
