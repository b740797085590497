/*
 * Checks the visibility flags, the dilation clamp, the refresh guard and the mapping from
 * connectivity to online. The flag tests share the process-wide notifiers, so their fixture resets
 * them around each test. The guard tests run on a test clock and advance it by hand, so no real
 * time has to pass.
 */
#include "shell/lifecycle/app_visibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/async/async.h"
#include "shell/lifecycle/online_status.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class VisibilityTest : public testing::Test {
 protected:
  void SetUp() override { resetVisibilityForTests(); }
  // The reset also runs afterwards, so a paused state left by one test does not reach other tests
  // in the process.
  void TearDown() override { resetVisibilityForTests(); }
};

TEST_F(VisibilityTest, ForegroundFollowsTheLifecycleAndNotifiesOnlyOnChange) {
  std::vector<bool> seen;
  auto sub = appVisibility().isForeground.listen([&](bool v) { seen.push_back(v); });
  const std::vector<std::pair<LifecycleState, bool>> cases{
      {LifecycleState::inactive, true}, {LifecycleState::hidden, true},  {LifecycleState::paused, false},
      {LifecycleState::detached, false}, {LifecycleState::resumed, true},
  };
  for (const auto& [state, expected] : cases) {
    appVisibility().onLifecycle(state);
    EXPECT_EQ(appVisibility().isForeground.value(), expected) << static_cast<int>(state);
  }
  // Five states give two calls: the flag starts true, so inactive and hidden change nothing,
  // paused reports false, detached repeats it and resumed reports true.
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST_F(VisibilityTest, RegistrationAppliesAKnownStateOnce) {
  appVisibility().registerOnce(LifecycleState::paused);
  EXPECT_FALSE(appVisibility().isForeground.value());
  appVisibility().registerOnce(LifecycleState::resumed);  // already registered: ignored
  EXPECT_FALSE(appVisibility().isForeground.value());
  EXPECT_TRUE(windowVisibleNotifier().value());
}

TEST(AnimationScale, TimeDilationIsClamped) {
  const std::vector<std::pair<double, double>> cases{
      {0.05, 0.1}, {50, 20}, {0, 1}, {-2, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}, {1.5, 1.5},
  };
  for (const auto& [scale, dilation] : cases) EXPECT_DOUBLE_EQ(timeDilationFor(scale), dilation) << scale;
}

TEST(ResumeRefresh, GuardAllowsTheFirstShowThenEveryThirtySeconds) {
  async::TestClock clock;
  ResumeRefreshGuard guard(false, clock);
  EXPECT_TRUE(guard.allows());
  guard.refreshed();
  clock.advance(10s);
  EXPECT_FALSE(guard.allows());
  // 10 s plus 21 s makes 31 s since the refresh, just past the 30 s minimum.
  clock.advance(21s);
  EXPECT_TRUE(guard.allows());

  ResumeRefreshGuard afterHide(true, clock);
  EXPECT_FALSE(afterHide.allows());
  afterHide.windowHidden();
  EXPECT_TRUE(afterHide.allows());
  afterHide.refreshed();
  // 60 s is well past the interval, so the refusal below can come only from the hide mark that
  // refreshed cleared.
  clock.advance(60s);
  EXPECT_FALSE(afterHide.allows());  // nothing hidden since
}

TEST(OnlineStatus, ConnectivityMapsToOnline) {
  struct Case {
    std::int64_t connectivity;
    std::string primary;
    bool online;
  };
  // A value of 1 stays offline even with a wired primary type, while 0 goes online with a wireless
  // one.
  const std::vector<Case> cases{
      {1, "", false}, {1, "802-3-ethernet", false}, {0, "", false}, {0, "802-11-wireless", true},
      {2, "", true},  {3, "", true},                {4, "802-3-ethernet", true},
  };
  for (const auto& c : cases) EXPECT_EQ(onlineFromConnectivity(c.connectivity, c.primary), c.online) << c.connectivity;
}

}  // namespace
}  // namespace qv
