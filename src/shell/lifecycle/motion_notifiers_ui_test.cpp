/*
 * Checks two motion-related providers against real platform state: the desktop's GTK animation
 * switch and the process-wide animation scale. Both tests change global state, so each first puts
 * it into a known position. The flag test also shows that a listener hears changes only, not the
 * value it starts from.
 */
#include "shell/lifecycle/motion_notifiers.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <vector>

#include "platform/anim/animation_scale.h"

namespace qv {
namespace {

TEST(MotionNotifiers, PlatformFlagFollowsTheDesktopSetting) {
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_NE(settings, nullptr);
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  state::ProviderContainer container;
  std::vector<bool> seen;
  auto sub = container.listen(platformFlagProvider, [&](const bool&, const bool& v) { seen.push_back(v); });
  // The flag is the inverse of the GTK setting: animations on reads as false, off as true.
  EXPECT_FALSE(container.read(platformFlagProvider));
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(container.read(platformFlagProvider));
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(MotionNotifiers, AnimationScaleStartsAtOneAndClampsTheDilation) {
  anim::resetAnimationScaleForTests();
  state::ProviderContainer container;
  EXPECT_DOUBLE_EQ(container.read(animationScaleProvider), 1.0);
  container.read(animationScaleProvider.notifier())->apply(50);
  EXPECT_DOUBLE_EQ(container.read(animationScaleProvider), 50);
  // The provider keeps the 50 it was given, while the scale handed to animations stops at 20.
  EXPECT_DOUBLE_EQ(anim::animationScale(), 20);
  anim::resetAnimationScaleForTests();
}

}  // namespace
}  // namespace qv
