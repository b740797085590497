/*
 * Keeps created payment ids in a map with their monotonic times. No timer runs: entries age out
 * only when freshIds() is called, so size() can still count stale ones.
 */
#include "features/billing/payments/pending_payments.h"

namespace qv {

void PendingPayments::record(std::int64_t paymentId) { created_[paymentId] = clock_->monotonicNow(); }

std::set<std::int64_t> PendingPayments::freshIds() {
  const auto now = clock_->monotonicNow();
  std::set<std::int64_t> fresh;
  for (auto it = created_.begin(); it != created_.end();) {
    // Exactly one hour already counts as stale.
    if (now - it->second >= kFreshFor) {
      it = created_.erase(it);
    } else {
      fresh.insert(it->first);
      ++it;
    }
  }
  return fresh;
}

void PendingPayments::forget(const std::set<std::int64_t>& paymentIds) {
  // An id that is not stored is passed over.
  for (auto id : paymentIds) created_.erase(id);
}

const state::Provider<std::shared_ptr<PendingPayments>> pendingPaymentsProvider =
    state::provider([](state::Ref&) { return std::make_shared<PendingPayments>(); });

}  // namespace qv
