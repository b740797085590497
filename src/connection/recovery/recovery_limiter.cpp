/*
 * Decides whether an automatic reconnect may start, by handing out one ticket at a time.
 * tryStartRecovery checks for a running ticket, then the shared grant window, then the reason's
 * own budget or rate, and records the grant only when all pass. The holder must give the ticket
 * back through releaseRecoveryTicket, or later requests are refused as busy. Budgets refill
 * through a connected session, a long enough quiet spell or a full reset, which also outdates
 * tickets still held.
 */
#include "connection/recovery/recovery_limiter.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv {

std::string_view toString(RecoveryReason reason) {
  switch (reason) {
    case RecoveryReason::networkChange: return "networkChange";
    case RecoveryReason::coreDeath: return "coreDeath";
    case RecoveryReason::failover: return "failover";
    case RecoveryReason::egressReroll: return "egressReroll";
    case RecoveryReason::repin: return "repin";
  }
  return "networkChange";
}

std::string_view toString(RecoveryRefusal refusal) {
  switch (refusal) {
    case RecoveryRefusal::spent: return "spent";
    case RecoveryRefusal::window: return "window";
    case RecoveryRefusal::busy: return "busy";
  }
  return "spent";
}

// The start is captured once, so readings count up from zero on the monotonic clock and a change
// of the wall time can't shorten or stretch a window.
RecoveryClock monotonicStopwatch() {
  const auto start = async::currentClock().monotonicNow();
  return [start] { return async::Duration(async::currentClock().monotonicNow() - start); };
}

RecoveryLimiter::RecoveryLimiter(RecoveryClock clock, std::function<void(std::string)> refusalHook)
    : clock_(std::move(clock)), refusalHook_(std::move(refusalHook)) {}

RecoveryBudget* RecoveryLimiter::budgetOf(RecoveryReason reason) {
  return const_cast<RecoveryBudget*>(std::as_const(*this).budgetOf(reason));
}

// Core death and egress reroll draw on one budget, so either can exhaust the other. A repin has no
// budget and gives null, which callers must handle; it is limited by passesRepinRate instead.
const RecoveryBudget* RecoveryLimiter::budgetOf(RecoveryReason reason) const {
  switch (reason) {
    case RecoveryReason::coreDeath:
    case RecoveryReason::egressReroll: return &egressBudget_;
    case RecoveryReason::networkChange: return &networkBudget_;
    case RecoveryReason::failover: return &failoverBudget_;
    case RecoveryReason::repin: return nullptr;
  }
  return nullptr;
}

std::optional<RecoveryTicket> RecoveryLimiter::tryStartRecovery(RecoveryReason reason) {
  // An earned refill is applied first, so a request after a quiet spell isn't refused on old
  // counts.
  quietRefillCheck();
  if (ticket_) {
    refuse(reason, RecoveryRefusal::busy);
    return std::nullopt;
  }
  const auto now = clock_();
  pruneHistory(now);
  // The window counts grants of all reasons together, so switching reasons can't get round it.
  if (static_cast<int>(grantHistory_.size()) >= kWindowLimit) {
    refuse(reason, RecoveryRefusal::window);
    return std::nullopt;
  }
  if (reason == RecoveryReason::failover && failoverHeldByUser_) {
    refuse(reason, RecoveryRefusal::spent);
    return std::nullopt;
  }
  if (reason == RecoveryReason::repin) {
    if (!passesRepinRate(now)) {
      refuse(reason, RecoveryRefusal::spent);
      return std::nullopt;
    }
  } else {
    // Never null here, since repin, the one reason without a budget, took the other branch.
    auto* budget = budgetOf(reason);
    if (budget->used >= budget->cap) {
      refuse(reason, RecoveryRefusal::spent);
      return std::nullopt;
    }
    ++budget->used;
    ++budget->firedTotal;
    budget->lastFiredAt = async::currentClock().now();
  }
  grantHistory_.push_back(now);
  // The generation ties the ticket to the current period, so a ticket from before a reset can't
  // release one granted after it.
  ticket_ = RecoveryTicket{reason, generation_};
  return ticket_;
}

// A stale or repeated release does nothing, because only the ticket now out matches.
void RecoveryLimiter::releaseRecoveryTicket(const RecoveryTicket& ticket) {
  if (ticket_ && *ticket_ == ticket) ticket_.reset();
}

void RecoveryLimiter::quietRefillCheck() {
  // Without a running quiet spell there is nothing to refill. The spell is cleared at the end, so
  // one spell refills once.
  if (!quietSince_ || clock_() - *quietSince_ < kQuietRefill) return;
  egressBudget_.used = 0;
  networkBudget_.used = 0;
  networkBudget_.exhaustionReported = false;
  failoverBudget_.used = 0;
  ++failoverChain_;
  failoverHeldByUser_ = false;
  quietSince_.reset();
}

void RecoveryLimiter::pruneHistory(async::Duration now) {
  std::erase_if(grantHistory_, [now](async::Duration at) { return now - at >= kHistoryWindow; });
}

// Counts a run of repins, where each ask less than kRepinGap after the last one extends it.
// Refused asks count too and move lastAt, so asking on without a pause keeps the run going; only a
// full gap starts again at 1.
bool RecoveryLimiter::passesRepinRate(async::Duration now) {
  if (!repinRate_.lastAt || now - *repinRate_.lastAt >= kRepinGap) {
    repinRate_.count = 1;
  } else {
    ++repinRate_.count;
  }
  repinRate_.lastAt = now;
  if (repinRate_.count <= kRepinRunLimit) return true;
  ++repinRate_.refusedTotal;
  return false;
}

// Starts afresh, forgetting the ticket, the grants and the refusals already reported. With
// keepFailoverSpent the failover count stays and failover is held back until a quiet refill or a
// reset without the flag.
void RecoveryLimiter::resetRecoveryLimiter(bool keepFailoverSpent) {
  ++generation_;
  ticket_.reset();
  egressBudget_.used = 0;
  networkBudget_.used = 0;
  networkBudget_.exhaustionReported = false;
  if (keepFailoverSpent) {
    failoverHeldByUser_ = true;
  } else {
    failoverHeldByUser_ = false;
    failoverBudget_.used = 0;
    ++failoverChain_;
  }
  repinRate_.lastAt.reset();
  repinRate_.count = 0;
  quietSince_.reset();
  grantHistory_.clear();
  reportedRefusals_.clear();
}

void RecoveryLimiter::markSessionConnected() {
  // Being connected proves the network recovery worked, so its budget refills at once. The others
  // wait for kQuietRefill, and an unhealthy egress keeps that spell from starting.
  networkBudget_.used = 0;
  networkBudget_.exhaustionReported = false;
  if (!egressUnhealthy_ && !quietSince_) quietSince_ = clock_();
}

void RecoveryLimiter::settleRecoveryOnStop() {
  // Must come before the spell is cleared, or a session that had been quiet long enough would lose
  // its refill.
  quietRefillCheck();
  quietSince_.reset();
  egressUnhealthy_ = false;
}

void RecoveryLimiter::markEgressUnhealthy() {
  quietSince_.reset();
  egressUnhealthy_ = true;
}

void RecoveryLimiter::clearEgressUnhealthy() { egressUnhealthy_ = false; }

// Charges a failover that takes no ticket here; at the cap it changes nothing, so used can't pass
// cap.
void RecoveryLimiter::spendFailoverBudget() {
  if (failoverBudget_.used >= failoverBudget_.cap) return;
  ++failoverBudget_.used;
  ++failoverBudget_.firedTotal;
  failoverBudget_.lastFiredAt = async::currentClock().now();
}

void RecoveryLimiter::refillAfterRepin(RecoveryReason reason) {
  if (reason == RecoveryReason::repin) egressBudget_.used = 0;
}

// A repin is never reported as spent, because it has no budget to look at.
bool RecoveryLimiter::isRecoverySpent(RecoveryReason reason) const {
  if (reason == RecoveryReason::failover && failoverHeldByUser_) return true;
  const auto* budget = budgetOf(reason);
  return budget != nullptr && budget->used >= budget->cap;
}

RecoveryBudgetView RecoveryLimiter::recoveryBudgetOf(RecoveryReason reason) const {
  if (reason == RecoveryReason::repin) return {kRepinRunLimit, repinRate_.count};
  const auto* budget = budgetOf(reason);
  return {budget->cap, budget->used};
}

// True for the first call after a refill and false afterwards, so the caller can log on true.
bool RecoveryLimiter::noticeNetworkExhaustion() {
  if (networkBudget_.exhaustionReported) return false;
  networkBudget_.exhaustionReported = true;
  return true;
}

int RecoveryLimiter::recentRecoveryCount() {
  pruneHistory(clock_());
  return static_cast<int>(grantHistory_.size());
}

std::optional<RecoveryReason> RecoveryLimiter::runningReason() const {
  if (!ticket_) return std::nullopt;
  return ticket_->reason;
}

void RecoveryLimiter::refuse(RecoveryReason reason, RecoveryRefusal refusal) {
  // Each pair of reason and refusal is reported once until resetRecoveryLimiter clears the set,
  // which keeps repeated requests from flooding the log.
  if (!reportedRefusals_.insert({reason, refusal}).second) return;
  std::string text;
  switch (refusal) {
    case RecoveryRefusal::busy:
      text = fmt::format("automatic {} reconnect refused: {} is still running", toString(reason),
                         ticket_ ? toString(ticket_->reason) : std::string_view("?"));
      break;
    case RecoveryRefusal::window:
      text = fmt::format(
          "automatic {} reconnect refused: {} automatic reconnects in the last {} min already — the next one waits for "
          "the oldest to age out, or for the user",
          toString(reason), kWindowLimit, std::chrono::duration_cast<std::chrono::minutes>(kHistoryWindow).count());
      break;
    case RecoveryRefusal::spent:
      text = fmt::format("automatic {} reconnect refused: its own cap is spent", toString(reason));
      break;
  }
  if (refusalHook_) refusalHook_(std::move(text));
}

const state::Provider<std::function<std::chrono::nanoseconds()>> recoveryClockProvider =
    state::provider([](state::Ref&) { return monotonicStopwatch(); });

}  // namespace qv
