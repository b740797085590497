// The in-core failover watcher on virtual time: the 90 s grace after a connect, the 10-minute
// renotice, the core replacement, and what it tells the dead-location failover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/failover/core_failover_watcher.h"
#include "platform/async/async.h"
#include "platform/async/test_clock.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using R = CoreFailoverRoute;

// One recorded coreRouteChanged call, comparable as a whole.
struct RouteCall {
  R route;
  std::string main;
  bool counts;
  bool operator==(const RouteCall&) const = default;
};

// Runs the watcher on a test clock and records what its port is told. Setup leaves it armed and
// connected at time 0, so the grace ends at 90 s. No bothDownConfirm is set, so a both-down notice
// cannot be posted.
class CoreFailoverWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    CoreFailoverWatcherPort port;
    port.clock = [this] { return clock_.now(); };
    port.grace = 90s;
    port.coreRouteChanged = [this](R route, const std::string& main, bool counts) {
      routes_.push_back({route, main, counts});
    };
    port.postNotice = [this](FailoverNoticeKind kind) { notices_.push_back(kind); };
    port.publish = [this](std::optional<std::string> backup) { published_ = std::move(backup); };
    port.wantSamples = [this](bool want) { wantSamples_ = want; };
    watcher_ = std::make_unique<CoreFailoverWatcher>(std::move(port));
    FailoverArming arming;
    arming.backupLocation = "B";
    arming.main = "A";
    // The backup's tag comes first, the main leg's second.
    arming.tags = {"proxy-backup", "proxy"};
    watcher_->applyArming(arming);
    watcher_->connectedChanged(true);
  }

  // One sample every 2 s; the backup leg's downlink grows by `backupDown`, the main's by `mainDown`.
  void samples(int count, std::int64_t backupDown, std::int64_t mainDown = 0) {
    // Samples carry running totals, so an increment of 0 still sends a reading. The clock moves
    // after each sample: from 0 s, two samples fall at 0 s and 2 s and leave the clock at 4 s.
    for (int i = 0; i < count; ++i) {
      backupTotal_ += backupDown;
      mainTotal_ += mainDown;
      TrafficSample s;
      s.perTag = std::map<std::string, TagTraffic>{{"proxy-backup", {backupTotal_, 0}}, {"proxy", {mainTotal_, 0}}};
      watcher_->onSample(s);
      clock_.advance(2s);
    }
  }

  // Declared before watcher_, so the watcher and its timer are destroyed while the clock still
  // exists.
  async::TestClock clock_;
  std::unique_ptr<CoreFailoverWatcher> watcher_;
  std::vector<RouteCall> routes_;
  std::vector<FailoverNoticeKind> notices_;
  std::optional<std::string> published_;
  bool wantSamples_ = false;
  std::int64_t backupTotal_ = 0;
  std::int64_t mainTotal_ = 0;
};

TEST_F(CoreFailoverWatcherTest, AMoveInsideTheGraceIsReportedWhenItEnds) {
  EXPECT_TRUE(wantSamples_);
  // The first sample gives the totals that later growth is measured against.
  samples(1, 0);
  watcher_->onLogLine("[Warning] app/observatory: fallback to [proxy-backup]");
  // This sample falls at 2 s, well inside the grace: the move is logged and published at once, but
  // it neither counts as a switch nor posts a notice.
  samples(1, 9000);
  EXPECT_TRUE(test::appLogHas("the core moved \"A\" traffic onto its backup \"B\" (not reported)"));
  EXPECT_EQ(published_, "B");
  EXPECT_EQ(routes_, (std::vector<RouteCall>{{R::backup, "A", false}}));
  EXPECT_TRUE(notices_.empty());

  // From 4 s to 94 s, past the timer due at 90 s. The same route is reported a second time, now
  // counted and shown.
  clock_.advance(90s);  // the grace timer fires
  EXPECT_EQ(routes_.back(), (RouteCall{R::backup, "A", true}));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], FailoverNoticeKind(OnBackupNotice{"A", "B"}));
  const auto moved = test::appLogLinesWith("onto its backup");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1], "warning [vpn-failover] the core moved \"A\" traffic onto its backup \"B\"");
}

TEST_F(CoreFailoverWatcherTest, BackToMainIsShownAfterANonMainNoticeAndASecondMoveWithinTenMinutesIsNot) {
  // Passes the grace while the route is still main, so the timer has nothing to report and later
  // changes are judged at once.
  clock_.advance(91s);
  samples(1, 0);
  samples(1, 9000);  // more on the backup than on main: backup
  ASSERT_EQ(notices_.size(), 1u);
  // The backup's bytes came at 93 s; these samples run from 95 s to 115 s, beyond the 20 s window.
  samples(11, 0, 9000);  // main carries again once the backup's bytes left the window
  EXPECT_EQ(published_, std::nullopt);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1], FailoverNoticeKind(MainBackNotice{"A"}));
  EXPECT_TRUE(test::appLogHas("\"A\" answers again — the core took its traffic back"));

  // These run from 117 s to 137 s, less than a minute after the first backup notice at 93 s.
  samples(11, 20000);  // on the backup again, well within 10 minutes
  EXPECT_EQ(notices_.size(), 2u);
  EXPECT_EQ(test::appLogCount("onto its backup \"B\" (not reported)"), 1);
  // Counting and showing are separate: the second move is kept from the user but still counts as a
  // switch.
  EXPECT_EQ(routes_.back(), (RouteCall{R::backup, "A", true}));
}

TEST_F(CoreFailoverWatcherTest, BothDownIsNeverShownWithoutAConfirmationAndAReplacedCoreStartsOver) {
  clock_.advance(91s);
  samples(1, 0);
  watcher_->onLogLine("fallback to [proxy-backup]");
  for (int i = 0; i < 12; ++i) {
    backupTotal_ += 0;
    TrafficSample s;
    // Only the backup's second total grows, by 4096 a sample up to 49152, while its downlink stays
    // at 0: traffic goes out and nothing comes back.
    s.perTag = std::map<std::string, TagTraffic>{{"proxy-backup", {0, 4096 * (i + 1)}}, {"proxy", {0, 0}}};
    watcher_->onSample(s);
    clock_.advance(2s);
  }
  EXPECT_TRUE(test::appLogHas("traffic handed to the backup \"B\" gets nothing back either (not reported)"));
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(watcher_->decider().route(), R::bothDown);

  TrafficSample restarted;
  // The backup's total falls from 49152 to 10. Totals of one running core do not shrink, so this
  // is taken as a new core.
  restarted.perTag = std::map<std::string, TagTraffic>{{"proxy-backup", {0, 10}}, {"proxy", {0, 0}}};
  watcher_->onSample(restarted);
  EXPECT_TRUE(test::appLogHas(
      "the core under this session was replaced (its counters started over) — its failover is watched from \"A\" again"));
  EXPECT_EQ(routes_.back(), (RouteCall{R::main, "A", false}));
  EXPECT_EQ(watcher_->decider().route(), R::main);
  // The replacement started a new grace, although the first one ended long before.
  EXPECT_TRUE(watcher_->throttle().insideGrace(clock_.now()));
}

TEST_F(CoreFailoverWatcherTest, LeavingConnectedOrANewArmingStartsFromMain) {
  clock_.advance(91s);
  samples(1, 0);
  samples(1, 9000);
  EXPECT_EQ(published_, "B");
  // The decider goes back to main and forgets its samples, but the arming stays until the next
  // call removes it.
  watcher_->connectedChanged(false);
  EXPECT_EQ(published_, std::nullopt);
  EXPECT_EQ(watcher_->decider().route(), R::main);
  EXPECT_TRUE(watcher_->decider().samples().empty());
  watcher_->applyArming(std::nullopt);
  EXPECT_FALSE(wantSamples_);
  // The timer from setup fired at 90 s, and removing the arming starts no other.
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

}  // namespace
}  // namespace qv
