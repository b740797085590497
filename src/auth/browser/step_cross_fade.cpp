/*
 * Keeps two layers in one grid cell and lets them trade roles: current_ is the layer coming in, 1
 * - current_ the one going out. showStep fills a layer and starts the controller, whose value
 * changes run apply to set both opacities and whose completion runs finish to empty the outgoing
 * layer. fading_ marks the span between the two, so finish does nothing when no fade is open.
 */
#include "auth/browser/step_cross_fade.h"

#include "platform/anim/widget_ticker.h"
#include "ui/kit/motion.h"

namespace qv {

StepCrossFade::StepCrossFade() : StepCrossFade(Timing{}) {}

StepCrossFade::StepCrossFade(Timing timing) : timing_(timing) {
  set_name("StepCrossFade");
  for (auto& layer : layers_) {
    layer.set_hexpand(true);
    attach(layer, 0, 0, 1, 1);  // one cell: the steps lie over each other while they fade
  }
  layers_[1].setOpacity(0);
  fade_ = std::make_unique<anim::AnimationController>(std::make_unique<anim::WidgetTicker>(*this),
                                                      anim::AnimationController::Options{.duration = timing_.duration, .value = 1.0});
  fade_->signalValueChanged().connect([this] { apply(); });
  fade_->signalStatusChanged().connect([this](anim::AnimationStatus status) {
    if (status == anim::AnimationStatus::completed) finish();
  });
}

StepCrossFade::~StepCrossFade() { fade_->stop(); }

void StepCrossFade::clearLayer(int index) {
  if (layers_[index].get_child()) layers_[index].remove();
  // Undoes the lock showStep puts on a leaving step, since the same layer will hold a later one.
  layers_[index].set_sensitive(true);
}

void StepCrossFade::showStep(int key, Gtk::Widget& step) {
  // key_ starts at -1, so the very first call takes the path without a fade.
  const bool first = key_ < 0 || key == key_;
  key_ = key;
  if (first) {
    fade_->stop();
    fading_ = false;
    clearLayer(current_);
    clearLayer(1 - current_);
    layers_[current_].add(step);
    layers_[current_].setOpacity(1);
    layers_[1 - current_].setOpacity(0);
    step.show_all();
    return;
  }
  // A step still fading out gives way at once to the one that was coming in.
  if (fading_) clearLayer(1 - current_);
  current_ = 1 - current_;
  clearLayer(current_);
  layers_[current_].add(step);
  step.show_all();
  layers_[1 - current_].set_sensitive(false);  // what leaves takes no more input
  fading_ = true;
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, timing_.duration));
  if (duration.count() == 0) {
    // The fade is closed here without running the controller; should the status signal call finish
    // as well, the fading_ check makes the second call a no-op.
    fade_->setValue(1.0);
    apply();
    finish();
    return;
  }
  fade_->setDuration(duration);
  fade_->forward(0.0);
  apply();
}

void StepCrossFade::apply() {
  const double t = fade_->value();
  layers_[current_].setOpacity(timing_.enter.transform(t));
  layers_[1 - current_].setOpacity(1 - timing_.leave.transform(t));
}

void StepCrossFade::finish() {
  if (!fading_) return;
  fading_ = false;
  layers_[current_].setOpacity(1);
  layers_[1 - current_].setOpacity(0);
  clearLayer(1 - current_);
}

}  // namespace qv
