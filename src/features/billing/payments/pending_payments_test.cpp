/*
 * Checks how entries age and leave, on a clock the tests move by hand, so the one-hour limit can
 * be hit to the microsecond without waiting.
 */
#include "features/billing/payments/pending_payments.h"

#include <gtest/gtest.h>

#include "platform/async/test_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Ids = std::set<std::int64_t>;

TEST(PendingPaymentsTest, AnHourOldOrOlderIsDroppedAtTheNextRead) {
  async::TestClock clock;
  PendingPayments payments(clock);
  payments.record(1);
  clock.advance(10min);
  payments.record(2);
  EXPECT_EQ(payments.freshIds(), (Ids{1, 2}));
  // Payment 1 is now 59 minutes 59.999999 seconds old, payment 2 ten minutes younger.
  clock.advance(50min - 1us);
  EXPECT_EQ(payments.freshIds(), (Ids{1, 2})) << "just under an hour";
  clock.advance(1us);
  EXPECT_EQ(payments.freshIds(), (Ids{2})) << "an hour to the microsecond";
  EXPECT_EQ(payments.size(), 1u) << "the stale entry is gone, not hidden";
  // 70 minutes in all, and payment 2 was recorded at minute 10, so it is exactly an hour old.
  clock.advance(10min);
  EXPECT_TRUE(payments.freshIds().empty());
}

TEST(PendingPaymentsTest, ARecordAgainRestartsItsHourAndForgetTakesOnlyTheGivenIds) {
  async::TestClock clock;
  PendingPayments payments(clock);
  payments.record(5);
  payments.record(6);
  payments.record(7);
  clock.advance(59min);
  payments.record(5);
  // Payments 6 and 7 are 61 minutes old, while 5 was renewed 2 minutes ago.
  clock.advance(2min);
  EXPECT_EQ(payments.freshIds(), (Ids{5}));
  payments.record(8);
  // 42 was never recorded and changes nothing.
  payments.forget({5, 42});
  EXPECT_EQ(payments.freshIds(), (Ids{8}));
  payments.forget({});
  EXPECT_EQ(payments.freshIds(), (Ids{8}));
}

TEST(PendingPaymentsTest, TheWallClockGoingBackDoesNotKeepAPaymentFresh) {
  async::TestClock clock;
  PendingPayments payments(clock);
  payments.record(3);
  // By wall time the payment would now lie in the future; only the monotonic hour below makes it
  // stale.
  clock.setWallTime(async::TestClock::defaultStart() - 24h);
  clock.advance(1h);
  EXPECT_TRUE(payments.freshIds().empty());
}

}  // namespace
}  // namespace qv
