#pragma once
// The body of a multi-step screen: each step keyed by its number, a new key cross-fading the
// previous step out while the new one fades in (220 ms unless the screen gives its own timing,
// at once when animations are off).
// The step that left is destroyed once the fade ends.

#include <chrono>
#include <memory>

#include <gtkmm/grid.h>

#include "platform/anim/animation_controller.h"
#include "platform/anim/curve.h"
#include "ui/kit/transform_bin.h"

namespace qv {

class StepCrossFade : public Gtk::Grid {
 public:
  static constexpr std::chrono::milliseconds kDuration{220};
  static constexpr anim::Cubic kEnter = anim::curves::easeOutCubic;
  static constexpr anim::Cubic kLeave{0.55, 0.055, 0.675, 0.19};  // ease-in cubic

  struct Timing {
    std::chrono::milliseconds duration = kDuration;
    anim::Cubic enter = kEnter;
    anim::Cubic leave = kLeave;
  };

  StepCrossFade();
  explicit StepCrossFade(Timing timing);
  ~StepCrossFade() override;

  // Shows `step` (managed) as the step `key`. The first step, or one with the key already
  // shown, takes its place at once.
  void showStep(int key, Gtk::Widget& step);
  int key() const { return key_; }
  bool fading() const { return fading_; }
  // The opacities of the incoming and of the outgoing step.
  double incomingOpacity() const { return layers_[current_].opacity(); }
  double outgoingOpacity() const { return layers_[1 - current_].opacity(); }
  anim::AnimationController& controller() { return *fade_; }

 private:
  void apply();
  void finish();
  void clearLayer(int index);

  Timing timing_;
  TransformBin layers_[2];
  int current_ = 0;
  int key_ = -1;
  bool fading_ = false;
  std::unique_ptr<anim::AnimationController> fade_;
};

}  // namespace qv
