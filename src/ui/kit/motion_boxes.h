#pragma once
// Elements that move a child without rebuilding it, each following an animation it is given,
// and the two that play once when they first appear.

#include <functional>
#include <memory>

#include <sigc++/connection.h>

#include "platform/anim/animation_controller.h"
#include "ui/kit/motion.h"
#include "ui/kit/transform_bin.h"

namespace qv {

// Follows an animation: on every change it only repaints. A new animation is followed from
// its current value at once.
class FollowingBox : public TransformBin {
 public:
  ~FollowingBox() override;
  // `controller` must outlive this box or be replaced first; `map` turns its value into the
  // box's value (identity when empty).
  void setAnimation(anim::AnimationController* controller, std::function<double(double)> map = {});
  double value() const { return value_; }

 protected:
  explicit FollowingBox(double restValue);
  virtual void apply(double value) = 0;
  void refresh();

 private:
  anim::AnimationController* controller_ = nullptr;
  std::function<double(double)> map_;
  sigc::connection connection_;
  double value_;
};

// Opacity t (clamped to 0…1) and a drop of (1 − t) × 8 px.
class FadeRiseBox : public FollowingBox {
 public:
  static constexpr double kRiseDistance = 8.0;
  FadeRiseBox() : FollowingBox(1.0) {}
  FadeRiseBox(anim::AnimationController* controller, std::function<double(double)> map = {});

 protected:
  void apply(double t) override;
};

// Scaled by s about the centre.
class AnimatedScaleBox : public FollowingBox {
 public:
  AnimatedScaleBox() : FollowingBox(1.0) {}
  AnimatedScaleBox(anim::AnimationController* controller, std::function<double(double)> map = {});

 protected:
  void apply(double s) override;
};

// Turned by t full turns about the centre.
class TurnsBox : public FollowingBox {
 public:
  TurnsBox() : FollowingBox(0.0) {}
  TurnsBox(anim::AnimationController* controller, std::function<double(double)> map = {});

 protected:
  void apply(double t) override;
};

// One fade-and-rise over 280 ms when first shown; at once when animations are off or when
// the page around it is itself entering (the page's transition already moves it).
class AppearOnce : public FadeRiseBox {
 public:
  AppearOnce();
  bool started() const { return started_; }
  anim::AnimationController& controller() { return *controller_; }

 protected:
  void on_map() override;

 private:
  std::unique_ptr<anim::AnimationController> controller_;
  bool started_ = false;
};

// Pops in once from 60 % with the playful spring; stays at full size with reduced motion.
class PopInScale : public AnimatedScaleBox {
 public:
  PopInScale();
  bool started() const { return started_; }
  anim::AnimationController& controller() { return *controller_; }

 protected:
  void on_map() override;

 private:
  std::unique_ptr<anim::AnimationController> controller_;
  bool started_ = false;
};

// A page drawn through the installed page transition. The router drives `entering` (its
// route animation) and `covered` (the animation of the page pushed above it).
class PageTransitionBox : public TransformBin {
 public:
  explicit PageTransitionBox(PageTransitionKind kind);
  void setKind(PageTransitionKind kind);
  void setProgress(double entering, double covered, bool reversing);
  // The page's own transition is running forward: AppearOnce inside it shows at once.
  bool isEntering() const { return enteringForward_; }

 private:
  void refresh();
  PageTransitionKind kind_;
  double entering_ = 1.0;
  double covered_ = 0.0;
  bool enteringForward_ = false;
};

}  // namespace qv
