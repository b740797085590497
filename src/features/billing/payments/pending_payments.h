#pragma once
// The payments this run of the application created, in memory only: a payment's id and when
// it was created. The return from a payment page asks which of them are still fresh and
// forgets those the history shows as paid.
//
//   payments.record(response.paymentId);       // the payment page was opened
//   auto ids = payments.freshIds();              // an hour old or older are gone first
//   payments.forget(confirmed);

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/async/clock.h"
#include "platform/state/state.h"

namespace qv {

class PendingPayments {
 public:
  static constexpr std::chrono::hours kFreshFor{1};

  // The age is measured on the clock's monotonic time, so a change of the wall clock neither
  // keeps a payment forever nor drops it early.
  explicit PendingPayments(async::Clock& clock = async::currentClock()) : clock_(&clock) {}

  // Stores the id with the time now; a second record of the same id replaces its time.
  void record(std::int64_t paymentId);
  // Drops every entry an hour old or older, then gives the ids that remain.
  std::set<std::int64_t> freshIds();
  void forget(const std::set<std::int64_t>& paymentIds);
  std::size_t size() const { return created_.size(); }

 private:
  async::Clock* clock_;
  std::map<std::int64_t, async::MonoTime> created_;
};

// One for the application run.
extern const state::Provider<std::shared_ptr<PendingPayments>> pendingPaymentsProvider;

}  // namespace qv
