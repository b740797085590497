/*
 * Turns animation values into opacity, scale, rotation and translation. A controller's change
 * signal runs refresh(), which maps the value, stores it and hands it to the subclass's apply().
 * The two play-once boxes own their controller and start it on first map, while the page box has
 * no controller and gets its progress through setProgress().
 */
#include "ui/kit/motion_boxes.h"

#include <algorithm>
#include <numbers>

namespace qv {

FollowingBox::FollowingBox(double restValue) : value_(restValue) {}

FollowingBox::~FollowingBox() { connection_.disconnect(); }

// Disconnecting first stops the old controller from driving this box. With a null controller,
// refresh() returns early and the last look stays.
void FollowingBox::setAnimation(anim::AnimationController* controller, std::function<double(double)> map) {
  connection_.disconnect();
  controller_ = controller;
  map_ = std::move(map);
  if (controller_) connection_ = controller_->signalValueChanged().connect([this] { refresh(); });
  refresh();
}

void FollowingBox::refresh() {
  if (!controller_) return;
  const double raw = controller_->value();
  value_ = map_ ? map_(raw) : raw;
  apply(value_);
}

// The call sits in this body, not in FollowingBox's constructor, because it ends in apply(), which
// is still pure virtual there.
FadeRiseBox::FadeRiseBox(anim::AnimationController* controller, std::function<double(double)> map)
    : FollowingBox(1.0) {
  setAnimation(controller, std::move(map));
}

// At t = 0.25 the opacity is 0.25 and the drop is 6 px.
void FadeRiseBox::apply(double t) {
  setOpacity(std::clamp(t, 0.0, 1.0));
  setTranslation(0.0, t >= 1.0 ? 0.0 : (1.0 - t) * kRiseDistance);
}

AnimatedScaleBox::AnimatedScaleBox(anim::AnimationController* controller, std::function<double(double)> map)
    : FollowingBox(1.0) {
  setAnimation(controller, std::move(map));
}

void AnimatedScaleBox::apply(double s) { setScale(s); }

TurnsBox::TurnsBox(anim::AnimationController* controller, std::function<double(double)> map) : FollowingBox(0.0) {
  setAnimation(controller, std::move(map));
}

void TurnsBox::apply(double t) { setRotation(t * 2.0 * std::numbers::pi); }

namespace {
bool insideEnteringPage(const Gtk::Widget& widget) {
  for (auto* w = widget.get_parent(); w; w = w->get_parent()) {
    if (auto* page = dynamic_cast<const PageTransitionBox*>(w)) return page->isEntering();
  }
  return false;
}
}  // namespace

AppearOnce::AppearOnce() {
  controller_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = MotionTokens::appearOnce, .value = 0.0});
  setAnimation(controller_.get());
}

void AppearOnce::on_map() {
  FadeRiseBox::on_map();
  if (started_) return;
  // Set before the branches, so mapping the widget again does not replay the entrance.
  started_ = true;
  if (animationsDisabled(*this) || insideEnteringPage(*this)) {
    controller_->setValue(1.0);
  } else {
    controller_->animateTo(1.0, MotionTokens::appearOnce, MotionTokens::enterScale);
  }
}

PopInScale::PopInScale() {
  controller_ = std::make_unique<anim::AnimationController>(*this, unboundedController(1.0));
  setAnimation(controller_.get());
}

void PopInScale::on_map() {
  AnimatedScaleBox::on_map();
  if (started_) return;
  started_ = true;
  if (animationsDisabled(*this)) return;
  // The controller rests at 1.0, so the start size is set just before the spring runs.
  controller_->setValue(0.6);
  springTo(*controller_, MotionTokens::springPlayful(), 1.0);
}

PageTransitionBox::PageTransitionBox(PageTransitionKind kind) : kind_(kind) {}

void PageTransitionBox::setKind(PageTransitionKind kind) {
  kind_ = kind;
  refresh();
}

void PageTransitionBox::setProgress(double entering, double covered, bool reversing) {
  entering_ = entering;
  covered_ = covered;
  enteringForward_ = !reversing && entering < 1.0;
  refresh();
}

void PageTransitionBox::refresh() {
  const auto t = pageTransform(kind_, entering_, covered_, animationsDisabled(*this));
  setScale(t.coveredScale * t.enteringScale);
  setOpacity(t.opacity);
  // A shift of 0.25 on a 400 px page moves it 100 px.
  setTranslation(t.shiftX * get_allocated_width(), 0.0);
}

}  // namespace qv
