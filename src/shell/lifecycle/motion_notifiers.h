#pragma once
// The platform's request to disable animations and the device's animation scale, as notifiers
// of the root container; reduced motion reads both.

#include "engine/binary_messenger.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// The desktop's "animations off" setting: true when the toolkit's animations are disabled.
// Follows the setting while the provider lives.
class PlatformFlagNotifier : public state::Notifier<bool> {
 public:
  bool build() override;
};

inline constexpr const char* kDeviceChannel = "com.quorvane.app/device";
inline constexpr const char* kAnimatorDurationScaleMethod = "animatorDurationScale";

// The device's animation scale: 1.0 here, where the device channel has no such answer.
class AnimationScaleNotifier : public state::Notifier<double> {
 public:
  double build() override { return 1.0; }
  // A scale the device reported: published, and the UI's time dilation follows it clamped.
  void apply(double scale);
  // The resume handler, run where the notifier observes the lifecycle: asks the device channel
  // for its scale and applies an answer that is a number; any failure leaves the scale as it is.
  async::Future<void> onResume(engine::BinaryMessenger& messenger);
};

extern const state::NotifierProvider<PlatformFlagNotifier> platformFlagProvider;
extern const state::NotifierProvider<AnimationScaleNotifier> animationScaleProvider;

}  // namespace qv
