#pragma once
// A value of a drawn control that eases to each new target over a duration, and jumps there
// when the control's context asks for no animations; the control is redrawn on every step.
//
//   EasedValue selected_{*this, 0.0};
//   selected_.to(1.0, 160ms);                 // in on_draw: selected_.value()

#include <chrono>

#include <gtkmm/widget.h>

#include "platform/anim/animation_controller.h"
#include "ui/kit/motion.h"

namespace qv {

class EasedValue {
 public:
  EasedValue(Gtk::Widget& widget, double value)
      : widget_(widget), controller_(widget, {.lowerBound = -1e9, .upperBound = 1e9, .value = value}) {
    target_ = value;
    controller_.signalValueChanged().connect([this] { widget_.queue_draw(); });
  }
  EasedValue(const EasedValue&) = delete;
  EasedValue& operator=(const EasedValue&) = delete;

  double value() const { return controller_.value(); }
  double target() const { return target_; }
  anim::AnimationController& controller() { return controller_; }

  void to(double target, std::chrono::milliseconds duration, anim::Curve curve = anim::Curve()) {
    target_ = target;
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(widget_, duration));
    if (d.count() == 0 || target == controller_.value()) {
      controller_.setValue(target);
      widget_.queue_draw();
      return;
    }
    if (target > controller_.value()) {
      controller_.animateTo(target, d, std::move(curve));
    } else {
      controller_.animateBack(target, d, std::move(curve));
    }
  }

 private:
  Gtk::Widget& widget_;
  anim::AnimationController controller_;
  double target_ = 0;
};

}  // namespace qv
