// The recovery limiter on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/recovery/recovery_limiter.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using R = RecoveryReason;

// One step of a scenario: move the clock, then act; `granted` is what a request must answer.
struct Step {
  // The connected, stop and unhealthy steps feed the limiter session events, and the two resets
  // differ only in the flag passed to resetRecoveryLimiter.
  enum class Do { request, release, connected, stop, unhealthy, reset, resetKeepFailover, spendFailover } action;
  // The loop assigns this value to the clock instead of adding it, so the steps of a scenario must
  // be listed in rising time order.
  async::Duration at{};  // absolute time on the limiter's clock
  // Read by request steps alone; the other actions ignore it and the grant flag below.
  R reason = R::networkChange;
  bool granted = false;
};

// Each scenario runs on its own limiter and clock, so budgets, history and reported refusals do
// not carry over from one row to the next.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> refusals;  // every text the refusal hook got, in order
};

Step request(async::Duration at, R reason, bool granted) { return {Step::Do::request, at, reason, granted}; }
Step release(async::Duration at) { return {Step::Do::release, at}; }
Step act(Step::Do what, async::Duration at) { return {what, at}; }

// Starts with a space because spent() puts the reason's name directly in front of it.
const std::string kSpent = " reconnect refused: its own cap is spent";
std::string spent(const char* reason) { return std::string("automatic ") + reason + kSpent; }

TEST(RecoveryLimiter, EdgeCasesAsOneTable) {
  // The times sit on the limits. In the first row six grants fall between 0 s and 410 s, so
  // failover is refused at 420 s and 599 s but granted at 600 s, when the grant from 0 s is
  // exactly 600 s old. Its repins are 130 s apart, past the 120 s gap, so the repin run limit
  // stays out of the way. In the dead verdict row the connected status at 4 s starts no refill;
  // the stop at 301 s lifts the block, and 302 s plus 120 s gives the grant at 422 s.
  const std::vector<Scenario> scenarios = {
      {"a seventh grant in 10 minutes waits for the oldest to age out",
       {request(0s, R::repin, true), release(0s), request(130s, R::repin, true), release(130s),
        request(260s, R::repin, true), release(260s), request(390s, R::repin, true), release(390s),
        request(400s, R::coreDeath, true), release(400s), request(410s, R::networkChange, true), release(410s),
        request(420s, R::failover, false), request(599s, R::failover, false), request(600s, R::failover, true)},
       {"automatic failover reconnect refused: 6 automatic reconnects in the last 10 min already — the next one waits "
        "for the oldest to age out, or for the user"}},
      {"two network changes spend the budget and a connected status refills it at once",
       {request(0s, R::networkChange, true), release(1s), request(2s, R::networkChange, true), release(3s),
        request(4s, R::networkChange, false), act(Step::Do::connected, 5s), request(6s, R::networkChange, true)},
       {spent("networkChange")}},
      {"120 s of healthy connection gives a core death its budget back",
       {request(0s, R::coreDeath, true), release(1s), act(Step::Do::connected, 10s), request(129s, R::coreDeath, false),
        request(130s, R::coreDeath, true)},
       {spent("coreDeath")}},
      {"core death and egress re-roll share one budget",
       {request(0s, R::egressReroll, true), release(1s), request(2s, R::coreDeath, false)},
       {spent("coreDeath")}},
      {"a dead verdict blocks the refill until the session stops",
       {request(0s, R::coreDeath, true), release(1s), act(Step::Do::connected, 2s), act(Step::Do::unhealthy, 3s),
        act(Step::Do::connected, 4s), request(300s, R::coreDeath, false), act(Step::Do::stop, 301s),
        act(Step::Do::connected, 302s), request(422s, R::coreDeath, true)},
       {spent("coreDeath")}},
      {"a request while one runs is busy, named after the running reason, and logged once until a reset",
       {request(0s, R::networkChange, true), request(1s, R::coreDeath, false), request(2s, R::coreDeath, false),
        act(Step::Do::reset, 3s), request(4s, R::networkChange, true), request(5s, R::coreDeath, false)},
       {"automatic coreDeath reconnect refused: networkChange is still running",
        "automatic coreDeath reconnect refused: networkChange is still running"}},
      {"after a switch back by the user failover stays spent until a quiet refill",
       {act(Step::Do::resetKeepFailover, 0s), request(1s, R::failover, false), act(Step::Do::connected, 2s),
        request(121s, R::failover, false), request(122s, R::failover, true)},
       {spent("failover")}},
      {"a reset without keepFailoverSpent frees the failover",
       {act(Step::Do::resetKeepFailover, 0s), request(1s, R::failover, false), act(Step::Do::reset, 2s),
        request(3s, R::failover, true)},
       {spent("failover")}},
      {"a run of repins is refused from the fourth on; a gap of 120 s starts a new run",
       {request(0s, R::repin, true), release(0s), request(60s, R::repin, true), release(60s),
        request(110s, R::repin, true), release(110s), request(170s, R::repin, false), request(290s, R::repin, true)},
       {spent("repin")}},
      {"spending the failover budget refuses the next failover without a history entry",
       {act(Step::Do::spendFailover, 0s), act(Step::Do::spendFailover, 1s), request(2s, R::failover, false),
        request(3s, R::coreDeath, true)},
       {spent("failover")}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    async::Duration now{};
    std::vector<std::string> refusals;
    // The clock reads `now` by reference, so assigning it below moves the limiter's time without
    // waiting.
    RecoveryLimiter limiter([&now] { return now; }, [&](std::string text) { refusals.push_back(std::move(text)); });
    // Holds the last granted ticket. A release step dereferences it unchecked, so a scenario needs
    // a granted request before its first release.
    std::optional<RecoveryTicket> held;
    int index = 0;
    for (const auto& step : s.steps) {
      // Adds the zero-based step number to a failure message, next to the scenario name.
      SCOPED_TRACE(index++);
      // The clock moves before the action, so the limiter sees the step's own time.
      now = step.at;
      switch (step.action) {
        case Step::Do::request: {
          auto ticket = limiter.tryStartRecovery(step.reason);
          EXPECT_EQ(ticket.has_value(), step.granted);
          // A refused request leaves the earlier ticket in place for a later release.
          if (ticket) held = ticket;
          break;
        }
        case Step::Do::release: limiter.releaseRecoveryTicket(*held); break;
        case Step::Do::connected: limiter.markSessionConnected(); break;
        case Step::Do::stop: limiter.settleRecoveryOnStop(); break;
        case Step::Do::unhealthy: limiter.markEgressUnhealthy(); break;
        case Step::Do::reset: limiter.resetRecoveryLimiter(); break;
        case Step::Do::resetKeepFailover: limiter.resetRecoveryLimiter(true); break;
        case Step::Do::spendFailover: limiter.spendFailoverBudget(); break;
      }
    }
    // Compares the whole list, so a refusal reported twice, left out or given in another order
    // fails too.
    EXPECT_EQ(refusals, s.refusals);
  }
}

// One limiter goes through the whole test and each block builds on the state left by the one
// before, so the order of the blocks matters. Time stands at 0 s until the last block.
TEST(RecoveryLimiter, CountersAndTicketsFollowTheirRules) {
  async::Duration now{};
  RecoveryLimiter limiter([&now] { return now; }, nullptr);
  auto first = limiter.tryStartRecovery(R::coreDeath);
  ASSERT_TRUE(first);
  // The view reads cap first, then used: one of one is spent here, while networkChange has its
  // full two.
  EXPECT_EQ(limiter.recoveryBudgetOf(R::coreDeath), (RecoveryBudgetView{1, 1}));
  EXPECT_EQ(limiter.recoveryBudgetOf(R::networkChange), (RecoveryBudgetView{2, 0}));
  EXPECT_EQ(limiter.runningReason(), R::coreDeath);
  EXPECT_TRUE(limiter.isRecoverySpent(R::coreDeath));
  EXPECT_FALSE(limiter.isRecoverySpent(R::repin));

  // A reset makes the ticket stale: releasing it later frees nothing of the next one.
  limiter.resetRecoveryLimiter();
  // The generation is what tells an old ticket from the current one after a reset.
  EXPECT_NE(first->generation, limiter.generation());
  auto second = limiter.tryStartRecovery(R::networkChange);
  ASSERT_TRUE(second);
  // If this stale release were honoured, another reconnect could start while the second one is
  // still running.
  limiter.releaseRecoveryTicket(*first);
  EXPECT_EQ(limiter.ticket(), second);
  limiter.releaseRecoveryTicket(*second);
  EXPECT_FALSE(limiter.ticket());
  EXPECT_EQ(limiter.egressBudget().firedTotal, 1) << "never reset";

  // The repin reconnect refills the egress budget; any other reason does not.
  limiter.tryStartRecovery(R::coreDeath);
  // Gives the egress budget back and drops the ticket just granted, so the next coreDeath request
  // is neither spent nor busy.
  limiter.resetRecoveryLimiter();
  limiter.tryStartRecovery(R::coreDeath);
  limiter.refillAfterRepin(R::networkChange);
  EXPECT_EQ(limiter.egressBudget().used, 1);
  limiter.refillAfterRepin(R::repin);
  EXPECT_EQ(limiter.egressBudget().used, 0);

  // The exhaustion notice is given once per refill or reset.
  EXPECT_TRUE(limiter.noticeNetworkExhaustion());
  EXPECT_FALSE(limiter.noticeNetworkExhaustion());
  // A connected status refills the network budget at once, which also lets the notice be given
  // again.
  limiter.markSessionConnected();
  EXPECT_TRUE(limiter.noticeNetworkExhaustion());

  // Grants age out of the recent count at 600 s.
  EXPECT_EQ(limiter.recentRecoveryCount(), 1);
  // An age of exactly 600 s is already outside the window. The count before it was 1 although four
  // requests were made at 0 s, because a reset empties the history too.
  now = 600s;
  EXPECT_EQ(limiter.recentRecoveryCount(), 0);
  // Taken as a base value because the earlier resets have already moved the chain on.
  const auto chain = limiter.failoverChain();
  limiter.resetRecoveryLimiter(true);
  EXPECT_EQ(limiter.failoverChain(), chain) << "keepFailoverSpent leaves the failover chain";
  limiter.resetRecoveryLimiter();
  EXPECT_EQ(limiter.failoverChain(), chain + 1);
}

}  // namespace
}  // namespace qv
