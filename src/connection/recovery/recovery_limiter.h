#pragma once
// The one gate of every reconnect the client starts by itself: at most one at a time, at most
// 6 in any 10 minutes, and within that a small budget per cause. The budgets come back after
// 120 s of healthy connection; every manual action starts afresh.
//
//   auto ticket = limiter.tryStartRecovery(RecoveryReason::coreDeath);
//   if (!ticket) return;                      // refused; the refusal hook has said why, once
//   controller.queueRecoveryReconnect(subscription, location, *ticket);
//   ...                                       // the queued reconnect releases the ticket

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/clock.h"
#include "platform/state/state.h"

namespace qv {

enum class RecoveryReason { networkChange, coreDeath, failover, egressReroll, repin };
enum class RecoveryRefusal { spent, window, busy };

std::string_view toString(RecoveryReason reason);
std::string_view toString(RecoveryRefusal refusal);

using RecoveryClock = std::function<async::Duration()>;

struct RecoveryBudget {
  int cap = 0;
  int used = 0;
  int firedTotal = 0;                      // never reset
  std::optional<async::WallTime> lastFiredAt;  // for the diagnostics report only
};

struct NetworkRecoveryBudget : RecoveryBudget {
  bool exhaustionReported = false;
};

struct RepinRate {
  std::optional<async::Duration> lastAt;
  int count = 0;
  int refusedTotal = 0;  // never reset
};

struct RecoveryTicket {
  RecoveryReason reason = RecoveryReason::networkChange;
  std::uint64_t generation = 0;
  bool operator==(const RecoveryTicket&) const = default;
};

struct RecoveryBudgetView {
  int cap = 0;
  int used = 0;
  bool operator==(const RecoveryBudgetView&) const = default;
};

class RecoveryLimiter {
 public:
  static constexpr async::Duration kHistoryWindow = std::chrono::seconds(600);
  static constexpr int kWindowLimit = 6;
  static constexpr async::Duration kQuietRefill = std::chrono::seconds(120);
  static constexpr async::Duration kRepinGap = std::chrono::seconds(120);
  static constexpr int kRepinRunLimit = 3;

  RecoveryLimiter(RecoveryClock clock, std::function<void(std::string)> refusalHook);

  std::optional<RecoveryTicket> tryStartRecovery(RecoveryReason reason);
  void releaseRecoveryTicket(const RecoveryTicket& ticket);
  void resetRecoveryLimiter(bool keepFailoverSpent = false);
  void markSessionConnected();
  void settleRecoveryOnStop();
  void markEgressUnhealthy();
  void clearEgressUnhealthy();
  void spendFailoverBudget();
  void refillAfterRepin(RecoveryReason reason);
  bool isRecoverySpent(RecoveryReason reason) const;
  RecoveryBudgetView recoveryBudgetOf(RecoveryReason reason) const;
  bool noticeNetworkExhaustion();
  int recentRecoveryCount();
  async::Duration limiterNow() const { return clock_(); }

  // ---- read by the diagnostics report and tests ----
  const RecoveryBudget& egressBudget() const { return egressBudget_; }
  const NetworkRecoveryBudget& networkBudget() const { return networkBudget_; }
  const RecoveryBudget& failoverBudget() const { return failoverBudget_; }
  const RepinRate& repinRate() const { return repinRate_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t failoverChain() const { return failoverChain_; }
  bool failoverHeldByUser() const { return failoverHeldByUser_; }
  bool egressUnhealthy() const { return egressUnhealthy_; }
  const std::optional<RecoveryTicket>& ticket() const { return ticket_; }
  std::optional<RecoveryReason> runningReason() const;

 private:
  void quietRefillCheck();
  void pruneHistory(async::Duration now);
  bool passesRepinRate(async::Duration now);
  RecoveryBudget* budgetOf(RecoveryReason reason);
  const RecoveryBudget* budgetOf(RecoveryReason reason) const;
  void refuse(RecoveryReason reason, RecoveryRefusal refusal);

  RecoveryClock clock_;
  std::function<void(std::string)> refusalHook_;
  std::set<std::pair<RecoveryReason, RecoveryRefusal>> reportedRefusals_;
  std::vector<async::Duration> grantHistory_;
  RecoveryBudget egressBudget_{1};
  NetworkRecoveryBudget networkBudget_{{2}};
  RepinRate repinRate_;
  RecoveryBudget failoverBudget_{1};
  std::uint64_t failoverChain_ = 0;
  bool failoverHeldByUser_ = false;
  std::uint64_t generation_ = 0;
  std::optional<RecoveryTicket> ticket_;
  std::optional<async::Duration> quietSince_;
  bool egressUnhealthy_ = false;
};

// A stopwatch on the current clock's monotonic time, started when it is made.
RecoveryClock monotonicStopwatch();

// The limiter's clock; replaceable so tests can drive it.
extern const state::Provider<std::function<std::chrono::nanoseconds()>> recoveryClockProvider;

}  // namespace qv
