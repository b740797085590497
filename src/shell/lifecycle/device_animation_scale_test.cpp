// The animation scale's resume handler against a real messenger whose host side answers (or
// does not answer) the device channel.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "platform/anim/animation_scale.h"
#include "platform/async/async.h"
#include "shell/lifecycle/motion_notifiers.h"

namespace qv {
namespace {

TEST(DeviceAnimationScale, AppliesTheDevicesAnswerClampedAndKeepsOneOnAnyFailure) {
  struct Case {
    const char* name;
    std::optional<engine::MethodResponse> answer;  // none: no handler on the host
    double state;
    double dilation;
  };
  // The state keeps the number as the device reported it, while the dilation goes through the
  // clamp: 0.05 stays 0.05 but dilates by 0.1, and 0 stays 0 but dilates by 1.0. The rows without
  // a usable number expect the starting 1.0 in both.
  const std::vector<Case> cases{
      {"no handler", std::nullopt, 1.0, 1.0},
      {"0.05 is clamped", engine::MethodResponse::success(0.05), 0.05, 0.1},
      {"50 is clamped", engine::MethodResponse::success(50.0), 50.0, 20.0},
      {"an integer answer", engine::MethodResponse::success(2), 2.0, 2.0},
      {"0 means reduced motion", engine::MethodResponse::success(0.0), 0.0, 1.0},
      {"an error", engine::MethodResponse::error("unavailable"), 1.0, 1.0},
      {"a text", engine::MethodResponse::success(std::string("fast")), 1.0, 1.0},
  };
  for (const auto& c : cases) {
    // The dilation is process-wide, so without a reset a row that applies nothing would see the
    // value of an earlier row.
    anim::resetAnimationScaleForTests();
    engine::MessengerPair pair;
    engine::MethodChannel host(pair.host(), kDeviceChannel);
    std::vector<std::string> asked;
    if (c.answer) {
      host.setMethodCallHandler([&, answer = *c.answer](const engine::MethodCall& call, engine::MethodResult result) {
        asked.push_back(call.method);
        result.respond(answer);
      });
    }
    // A new container for each row starts the notifier again from the 1.0 of its build.
    state::ProviderContainer container;
    auto notifier = container.read(animationScaleProvider.notifier());
    auto done = notifier->onResume(pair.app());
    // This returns only if the future completes, so the rows with no handler or an error also show
    // that onResume does not hang.
    async::runUntil(done);
    EXPECT_DOUBLE_EQ(container.read(animationScaleProvider), c.state) << c.name;
    EXPECT_DOUBLE_EQ(anim::animationScale(), c.dilation) << c.name;
    if (c.answer) {
      EXPECT_EQ(asked, std::vector<std::string>{kAnimatorDurationScaleMethod}) << c.name;
    }
  }
  anim::resetAnimationScaleForTests();
}

}  // namespace
}  // namespace qv
