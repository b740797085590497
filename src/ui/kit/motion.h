#pragma once
// The motion vocabulary every screen moves with: the named springs, the sheet and dialog
// styles, the kit's curves, the reduced-motion rule and the page transitions.

#include <chrono>
#include <optional>

#include "platform/anim/animation_controller.h"
#include "platform/anim/curve.h"
#include "platform/anim/spring.h"

namespace Gtk {
class Widget;
}

namespace qv {

// A forward and a reverse run: what sheets and dialogs open and close with.
struct AnimationStyle {
  std::chrono::microseconds forwardDuration{0};
  anim::Curve forwardCurve;
  std::chrono::microseconds reverseDuration{0};
  anim::Curve reverseCurve;
};

// Process-wide constants, made on first use.
struct MotionTokens {
  static const anim::SpringDescription& springQuick();    // 200 ms, no bounce
  static const anim::SpringDescription& springSmooth();   // 380 ms, no bounce
  static const anim::SpringDescription& springBouncy();   // 420 ms, bounce 0.18
  static const anim::SpringDescription& springPlayful();  // 520 ms, bounce 0.4
  // The 400 ms spring without bounce that sheets open along, and its settle time.
  static const anim::SpringDescription& sheetSpring();
  static std::chrono::microseconds sheetSettleTime();
  static const anim::Curve& sheetSpringCurve();
  static const AnimationStyle& sheetStyle();

  // The kit's cubic curves.
  static constexpr anim::Cubic enterScale = anim::curves::emphasizedDecelerate;  // pages, dialogs, appear-once
  static constexpr anim::Cubic pageFade = anim::curves::easeOut;
  static constexpr anim::Cubic sheetClose = anim::curves::easeOutCubic;
  static constexpr anim::Cubic toastFadeOut = anim::curves::emphasizedAccelerate;

  // Durations named by the kit's controls.
  static constexpr std::chrono::milliseconds toastFadeOutDuration{200};
  static constexpr std::chrono::milliseconds dialogOpen{260};
  static constexpr std::chrono::milliseconds dialogClose{160};
  static constexpr std::chrono::milliseconds sheetCloseDuration{240};
  static constexpr std::chrono::milliseconds appearOnce{280};
  static constexpr std::chrono::milliseconds tabColour{280};
  static constexpr std::chrono::milliseconds pageTransition{300};
};

// Options for controllers whose value may overshoot any bound (springs).
anim::AnimationController::Options unboundedController(double value);

// Starts a spring from the controller's value to `target`, with `velocity` or else the
// controller's own current velocity; the controller lands exactly on the target.
anim::AnimationController& springTo(anim::AnimationController& controller, const anim::SpringDescription& spring,
                                    double target, std::optional<double> velocity = std::nullopt);

// True when the widget's context asks for no animations: the nearest scope that says so
// (ReduceMotionScope), or the process-wide animation scale at 0.
bool animationsDisabled(const Gtk::Widget& widget);
// Marks `widget` as the scope of the flag for everything beneath it.
void setAnimationsDisabledScope(Gtk::Widget& widget, bool disabled);
// Takes the scope off the widget: its ancestors decide again.
void clearAnimationsDisabledScope(Gtk::Widget& widget);
// Whether the widget's nearest scope sets the flag (ignoring the process-wide scale).
std::optional<bool> scopedAnimationsDisabled(const Gtk::Widget& widget);

template <class Rep, class Period>
std::chrono::microseconds motionDuration(const Gtk::Widget& widget, std::chrono::duration<Rep, Period> d) {
  if (animationsDisabled(widget)) return std::chrono::microseconds{0};
  return std::chrono::duration_cast<std::chrono::microseconds>(d);
}

AnimationStyle sheetStyleFor(const Gtk::Widget& widget);
AnimationStyle dialogStyleFor(const Gtk::Widget& widget);

// A dialog's scale at route animation a: 108 % → 100 % along the entering curve while it
// opens (or rests), 100 % → 96 % linearly while it closes.
double dialogScaleValue(double a, bool closing);

enum class TargetPlatform { linuxDesktop, windows, fuchsia, android, ios };
enum class PageTransitionKind { desktop, mobile, still };
const char* toString(PageTransitionKind kind);
// The transition the theme installs.
PageTransitionKind pageTransitionFor(TargetPlatform platform, bool isTelevision, bool reduceMotion);

// How one page is drawn during a transition: the covered scale applies outermost, then the
// opacity, then the entering scale; the shift is a share of the page's width.
struct PageTransform {
  double coveredScale = 1.0;
  double opacity = 1.0;
  double enteringScale = 1.0;
  double shiftX = 0.0;
  bool operator==(const PageTransform&) const = default;
};
// `entering` is the page's own route animation (0 → 1 as it comes in, back to 0 when popped),
// `covered` the animation of the page entering above it.
PageTransform pageTransform(PageTransitionKind kind, double entering, double covered, bool reduceMotion);

}  // namespace qv
