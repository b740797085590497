/*
 * Feeds two reduced-motion inputs into notifiers: the toolkit's animation setting and the device's
 * animation scale. The setting is read when the notifier builds and then followed through a GTK
 * signal until disposal. The scale is asked for on resume over a method channel, and apply
 * publishes it and passes the clamped form to the animation code.
 */
#include "shell/lifecycle/motion_notifiers.h"

#include <gtk/gtk.h>

#include <memory>

#include "engine/method_channel.h"
#include "platform/anim/animation_scale.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

namespace {

bool animationsDisabled(GtkSettings* settings) {
  // Without a settings object animations count as enabled.
  if (!settings) return false;
  gboolean enabled = TRUE;
  g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return !enabled;
}

struct FlagWatch {
  PlatformFlagNotifier* notifier;
  std::weak_ptr<char> alive;
};

}  // namespace

bool PlatformFlagNotifier::build() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    // The dispose callback keeps the only lasting strong reference to this token, so the weak copy
    // in the watch expires at disposal. Disconnecting the handler then frees the watch through its
    // destroy function.
    auto alive = std::make_shared<char>(0);
    auto* watch = new FlagWatch{this, alive};
    const gulong id = g_signal_connect_data(
        settings, "notify::gtk-enable-animations",
        G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
          auto* w = static_cast<FlagWatch*>(data);
          if (!w->alive.expired()) w->notifier->setState(animationsDisabled(GTK_SETTINGS(object)));
        }),
        watch, [](gpointer data, GClosure*) { delete static_cast<FlagWatch*>(data); }, GConnectFlags(0));
    // Removed with this build, so a disposed notifier is never told.
    ref().onDispose([settings = static_cast<GtkSettings*>(g_object_ref(settings)), id, alive]() mutable {
      alive.reset();
      g_signal_handler_disconnect(settings, id);
      g_object_unref(settings);
    });
  }
  return animationsDisabled(settings);
}

void AnimationScaleNotifier::apply(double scale) {
  // Listeners get the raw scale, so a reported 0 stays visible as 0 although the dilation becomes
  // 1.0.
  setState(scale);
  anim::setAnimationScale(timeDilationFor(scale));
}

async::Future<void> AnimationScaleNotifier::onResume(engine::BinaryMessenger& messenger) {
  auto channel = std::make_shared<engine::MethodChannel>(messenger, kDeviceChannel);
  auto done = std::make_shared<async::Completer<void>>();
  auto result = done->future();
  // The callback holds the channel, which keeps it alive until the answer arrives.
  channel->invokeMethod(kAnimatorDurationScaleMethod, {},
                        [this, alive = aliveHandle(), channel, done](const engine::MethodResponse& response) {
                          // The notifier may be gone by then, so alive is tested before apply uses
                          // this.
                          if (response.isSuccess() && alive) {
                            if (const auto* d = response.result.getIf<double>()) {
                              apply(*d);
                            } else if (const auto* i = response.result.getIf<std::int64_t>()) {
                              apply(static_cast<double>(*i));
                            }
                          }
                          // Completed for errors and unusable answers too, so a caller awaiting
                          // the future is released.
                          done->complete();
                        });
  return result;
}

const state::NotifierProvider<PlatformFlagNotifier> platformFlagProvider =
    state::notifierProvider<PlatformFlagNotifier>();

const state::NotifierProvider<AnimationScaleNotifier> animationScaleProvider =
    state::notifierProvider<AnimationScaleNotifier>();

}  // namespace qv
