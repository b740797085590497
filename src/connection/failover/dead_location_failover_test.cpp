// The dead-location failover's decisions on a real recovery limiter, with the session, the
// settings and the candidate check played by the test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "connection/failover/dead_location_failover.h"
#include "locations/model/location_samples_testing.h"
#include "platform/async/async.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The one kind of verdict handle() acts on: dead, and blaming the location. The table below
// changes one half at a time to show that both are needed.
const SessionHealthResult kDeadBlaming{true, EgressHealth::dead};

// Plays the controller's side of the port out of plain fields. Members are public because the
// table's arrange functions reach them through a reference to this class.
class DeadLocationFailoverTest : public testing::Test {
 public:
  void SetUp() override {
    resetAppLogForTests();
    status_.status = ConnectionStatus::connected;
    status_.location = "A";
    subscription_.id = 7;
    subscription_.key = "https://sub.example/7";
    for (const char* name : {"A", "B", "C", "D"}) {
      locations_.push_back(testing_samples::realityLocation(name, "203.0.113.9"));
    }
  }

  // The callbacks capture the fixture and read its fields when called, so a test can change the
  // session after the failover is built and the next check sees it.
  DeadLocationFailoverPort port() {
    DeadLocationFailoverPort p;
    p.alive = [this] { return alive_; };
    p.status = [this] { return status_; };
    p.generation = [this] { return generation_; };
    p.stoppedByUser = [] { return false; };
    p.quitting = [] { return false; };
    p.currentLocationName = [this] { return status_.location; };
    p.sessionSubscription = [this] { return std::optional(subscription_); };
    p.limiter = &limiter_;
    p.autoFailoverEnabled = [this] { return async::makeReady(enabled_); };
    p.readings = [] { return emptyReadings(); };
    p.isSwitchPending = [this] { return switchPending_; };
    // Returns a present list, so the empty fallback list passed by the tests is never the one
    // used.
    p.subscriptionLocations = [this](Subscription) { return async::makeReady(std::optional(locations_)); };
    p.measureCandidates = [this](std::vector<LocationEntry> entries, std::function<bool()> stop) {
      std::vector<std::string> names;
      for (const auto& e : entries) names.push_back(e.name);
      asked_.push_back(names);
      // With the session alive and connected, the stop condition handed to the measuring must not
      // already hold.
      EXPECT_FALSE(stop());
      return async::makeReady(answers_);
    };
    p.queueRecoveryReconnect = [this](Subscription, std::string location, RecoveryTicket ticket) {
      reconnects_.push_back(location);
      // Moving the location is what makes the reconnect count as landed: handle() compares it with
      // the target afterwards. With reconnectLands_ false the session stays on "A" though the
      // reconnect was queued.
      if (reconnectLands_) status_.location = location;
      // Gives the ticket back as a finished recovery would. The failover budget stays spent, which
      // the second verdict in the first test relies on.
      limiter_.releaseRecoveryTicket(ticket);
      return async::makeReady();
    };
    p.postNotice = [this](FailoverNoticeKind kind) { notices_.push_back(kind); };
    return p;
  }

  // Passes the generation as it is at the call, so a verdict sent this way is never stale; the
  // table calls handleDeadVerdict() itself to get one that is.
  void verdict(DeadLocationFailover& f, SessionHealthResult v = kDeadBlaming) {
    async::runUntil(f.handleDeadVerdict(v, generation_, {}), 5s);
  }

  async::Duration now_{};
  // The clock reads now_, which no test advances, so nothing here happens through time passing.
  RecoveryLimiter limiter_{[this] { return now_; }, [](std::string) {}};
  bool alive_ = true;
  VpnStatus status_;
  std::uint64_t generation_ = 1;
  Subscription subscription_;
  bool enabled_ = true;
  bool switchPending_ = false;
  bool reconnectLands_ = true;
  std::vector<LocationEntry> locations_;
  // Out of speed order and with a tie on purpose: C at 120 is replaced by B at 80, and D, also at
  // 80, does not replace B. Hence the switches to "B" below.
  std::optional<FailoverAnswers> answers_ = FailoverAnswers{{"C", 120}, {"B", 80}, {"D", 80}};
  std::vector<std::vector<std::string>> asked_;
  std::vector<std::string> reconnects_;
  std::vector<FailoverNoticeKind> notices_;
};

TEST_F(DeadLocationFailoverTest, VerifiedSwitchThenTheSecondDeadLocationPostsTwoDeadOnce) {
  DeadLocationFailover failover(port());
  verdict(failover);
  // "A" is missing because the verdict put it among the tried locations before the candidates were
  // chosen.
  EXPECT_EQ(asked_, (std::vector<std::vector<std::string>>{{"B", "C", "D"}}));
  EXPECT_TRUE(test::appLogHas("verified just now, past the tunnel: \"C\" 120ms, \"B\" 80ms, \"D\" 80ms of 3 asked"));
  EXPECT_TRUE(test::appLogHas(
      "\"A\" passes no traffic while the direct path works — switching to \"B\" (auto-failover is on)"));
  EXPECT_EQ(reconnects_, std::vector<std::string>{"B"});
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], FailoverNoticeKind(SwitchedNotice{"A", "B"}));
  EXPECT_TRUE(failover.switchedThisChain());
  EXPECT_TRUE(limiter_.isRecoverySpent(RecoveryReason::failover));
  // Only "A" so far: the switch did not start a new chain, and "B" joins the set when its own dead
  // verdict arrives.
  EXPECT_EQ(failover.triedLocationsForConnect(), (std::set<std::string>{"A"}));

  // "B" is dead too: one notice, never a switch, and a third verdict says nothing more.
  ++generation_;
  verdict(failover);
  // Takes the same spent-budget branch as the call before, but twoDeadNoticed_ is already set, so
  // neither the log line nor the notice is repeated.
  verdict(failover);
  EXPECT_EQ(reconnects_.size(), 1u);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1], FailoverNoticeKind(TwoDeadNotice{}));
  EXPECT_EQ(test::appLogCount("two locations dead in a row point at the network; not switching again"), 1);
  // rfind with position 0 matches only at the start of the line, so this checks that each failover
  // line has the warning level.
  for (const auto& line : test::appLogLinesWith("vpn-failover")) EXPECT_EQ(line.rfind("warning ", 0), 0u) << line;
}

TEST_F(DeadLocationFailoverTest, CandidatesThatAllFailTakeNoTicketAndFailedChecksGoByReadings) {
  // An empty result means the candidates were asked and none answered. The reset further down
  // means there is no result at all, which takes the path through the readings instead.
  answers_ = FailoverAnswers{};
  {
    DeadLocationFailover failover(port());
    verdict(failover);
    EXPECT_TRUE(test::appLogHas("\"A\" passes no traffic, and none of the 3 location(s) asked just now answered "
                                "through its config either (\"B\", \"C\", \"D\") — staying; the switch is not spent"));
    EXPECT_TRUE(reconnects_.empty());
    EXPECT_FALSE(limiter_.isRecoverySpent(RecoveryReason::failover));
    // No ticket may be held either: one is requested only after a target has been found, and this
    // path ends before that.
    EXPECT_FALSE(limiter_.ticket().has_value());
  }
  // No answer at all and no readings: staying; with readings: the best of them.
  answers_.reset();
  {
    // A new failover has an empty tried set and clear flags, while the limiter is shared with the
    // block above. That works because the first half left the budget unspent.
    DeadLocationFailover failover(port());
    verdict(failover);
    EXPECT_TRUE(test::appLogHas("could not be verified past the tunnel and none has a reading — staying"));
    EXPECT_TRUE(reconnects_.empty());
  }
}

// Each row breaks one condition of handle() and expects no reconnect, no notice and either one
// exact log line or none. Rows roughly follow the order of the guards, so a row must leave the
// earlier ones satisfied for its own message to appear.
TEST_F(DeadLocationFailoverTest, EarlyReturnsTable) {
  struct Case {
    const char* name;
    // Runs once the failover exists and the verdict's generation has been noted, so it can change
    // either the session or the failover's own state.
    std::function<void(DeadLocationFailoverTest&, DeadLocationFailover&)> arrange;
    SessionHealthResult verdict = kDeadBlaming;
    const char* logged;  // nullptr: nothing under vpn-failover
  };
  const std::vector<Case> cases = {
      {"not blaming the location", [](auto&, auto&) {}, {false, EgressHealth::dead}, nullptr},
      {"degraded", [](auto&, auto&) {}, {true, EgressHealth::degraded}, nullptr},
      {"the setting is off", [](auto& t, auto&) { t.enabled_ = false; }, kDeadBlaming, nullptr},
      {"a verdict of an earlier attempt", [](auto& t, auto&) { t.generation_ = 9; }, kDeadBlaming, nullptr},
      {"the user's switch is pending", [](auto& t, auto&) { t.switchPending_ = true; }, kDeadBlaming,
       "dead verdict dropped — the user is switching location already"},
      {"reconnecting", [](auto& t, auto&) { t.status_.status = ConnectionStatus::reconnecting; }, kDeadBlaming,
       "dead verdict dropped — the session is not connected right now (reconnecting: a reload, a drop); the "
       "recoveries for that state take over"},
      {"the core carries the session on its backup",
       [](auto&, auto& f) { f.coreRouteChanged(CoreFailoverRoute::backup, "A", false); }, kDeadBlaming,
       "dead verdict dropped — the core already carries the session through its backup location; no reconnect"},
      {"the core's own failover used the chain's switch",
       [](auto&, auto& f) {
         // The counted move to the backup spends the budget and sets the core flag. The move back
         // to main is needed as well: while the route is still backup, an earlier guard would
         // answer with a different message.
         f.coreRouteChanged(CoreFailoverRoute::backup, "Z", true);
         f.coreRouteChanged(CoreFailoverRoute::main, "Z", false);
       },
       kDeadBlaming, "\"A\" passes no traffic; the core's own failover already used this chain's switch — staying"},
      {"the chain's switch was spent without moving",
       [](auto& t, auto&) { t.limiter_.spendFailoverBudget(); }, kDeadBlaming,
       "\"A\" passes no traffic; this chain already spent its one switch without moving the session — staying"},
      {"the user switched back after a failover",
       [](auto& t, auto&) { t.limiter_.resetRecoveryLimiter(true); }, kDeadBlaming,
       "\"A\" passes no traffic, but the user switched back to it after a failover — staying"},
      {"no other location qualifies",
       [](auto& t, auto&) { t.locations_.resize(1); }, kDeadBlaming,
       "\"A\" passes no traffic, but no other location qualifies (a dialable, non-RU one not tried yet) — staying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAppLogForTests();
    // All rows share one fixture, so whatever a row may have changed is put back first; without
    // this, the spent budget or the user's hold from one row would decide the next.
    limiter_.resetRecoveryLimiter();
    enabled_ = true;
    generation_ = 1;
    switchPending_ = false;
    status_.status = ConnectionStatus::connected;
    status_.location = "A";
    // Rebuilt in full because the last row cuts the list down to "A" alone.
    locations_.clear();
    for (const char* name : {"A", "B", "C", "D"}) {
      locations_.push_back(testing_samples::realityLocation(name, "203.0.113.9"));
    }
    reconnects_.clear();
    notices_.clear();
    DeadLocationFailover failover(port());
    // Noted before arrange runs. In the row for an earlier attempt the verdict carries 1 while the
    // session has moved on to 9, so it is dropped without a word.
    const std::uint64_t probed = generation_;
    c.arrange(*this, failover);
    async::runUntil(failover.handleDeadVerdict(c.verdict, probed, {}), 5s);
    EXPECT_TRUE(reconnects_.empty());
    EXPECT_TRUE(notices_.empty());
    const auto lines = test::appLogLinesWith("[vpn-failover]");
    if (c.logged) {
      // Exactly one line, so a guard that logs and then carries on to a later message fails here
      // too.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("warning [vpn-failover] ") + c.logged);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(DeadLocationFailoverTest, ANewChainForgetsWhatWasTriedAndASwitchThatDidNotLandIsNotCounted) {
  // The reconnect is queued and completes, but the session is still on "A" rather than "B", so
  // handle() leaves before setting the flag or posting the notice.
  reconnectLands_ = false;
  DeadLocationFailover failover(port());
  verdict(failover);
  EXPECT_EQ(reconnects_, std::vector<std::string>{"B"});
  EXPECT_FALSE(failover.switchedThisChain());
  EXPECT_TRUE(notices_.empty());
  // The chain is unchanged although the switch failed, so "A" is still remembered as tried.
  EXPECT_EQ(failover.triedLocationsForConnect(), (std::set<std::string>{"A"}));
  limiter_.resetRecoveryLimiter();  // a manual action: a new chain
  // The query itself notices the new chain and clears the set; no verdict has to arrive in
  // between.
  EXPECT_TRUE(failover.triedLocationsForConnect().empty());
}

}  // namespace
}  // namespace qv
