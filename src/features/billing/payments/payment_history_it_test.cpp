// The paged payment history against the fake service with a signed-in session: pages of 20,
// repeats shown once, a failed next page kept and retried, and an answer overtaken by a
// refresh dropped.
#include "features/billing/payments/payment_history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "features/billing/payment_links/payment_links_testing.h"
#include "shell/log/record_log.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// The amount is 100 plus the id, so a payment can be told by its amount: id 4 costs 104.
nlohmann::json paymentsWithIds(const std::vector<std::int64_t>& ids) {
  nlohmann::json list = nlohmann::json::array();
  for (auto id : ids) list.push_back(FakePayments::payment(id, "success", 100 + static_cast<double>(id)));
  return list;
}
// Both ends are included: range(1, 45) gives 45 ids.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> ids;
  for (auto id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

// Starts each test with 45 payments, which makes two full pages and a last one of 5. page() takes
// the value without waiting, so the first page has to be in by the time start() returns, while
// loadMore() here runs the clockwork until the call is finished.
class PaymentHistoryTest : public async::AsyncTest, protected test::SignedInPayments {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Set before start(), because the first page is loaded from this list.
    payments.setPayments(paymentsWithIds(range(1, 45)));
    start();
  }
  void TearDown() override {
    stop();
    AsyncTest::TearDown();
  }
  std::shared_ptr<PaymentHistoryNotifier> notifier() { return c->read(paymentHistoryProvider.notifier()); }
  PaymentHistoryPage page() { return c->read(paymentHistoryProvider).value(); }
  void loadMore() { async::runUntil(notifier()->loadMore(), 20s); }
  // Gives the offsets in the order they were requested and checks on the way that every request
  // had a limit of 20.
  std::vector<std::string> offsetsAsked() const {
    std::vector<std::string> out;
    for (const auto& r : service.requestsTo(FakePayments::kHistoryPath)) {
      EXPECT_EQ(r.params.at("limit"), "20");
      out.push_back(r.params.at("offset"));
    }
    return out;
  }
  static std::vector<std::int64_t> idsOf(const PaymentHistoryPage& p) {
    std::vector<std::int64_t> ids;
    for (const auto& item : p.items) ids.push_back(item.id);
    return ids;
  }
};

TEST_F(PaymentHistoryTest, TheFirstPageThenPagesOfTwentyUntilTheTotal) {
  PaymentHistoryPage first = page();
  EXPECT_EQ(idsOf(first), range(1, 20));
  EXPECT_EQ(first.total, 45);
  EXPECT_EQ(first.loadedCount, 20);
  EXPECT_TRUE(first.hasMore());
  EXPECT_EQ(first.items[3].amount, 104);

  loadMore();
  EXPECT_EQ(idsOf(page()), range(1, 40));
  loadMore();
  EXPECT_EQ(idsOf(page()), range(1, 45));
  EXPECT_FALSE(page().hasMore());
  loadMore();  // all in: nothing asked
  // The third loadMore() adds no offset, since loadedCount has reached 45 of 45. The first page's
  // own request is not in this list.
  EXPECT_EQ(offsetsAsked(), (std::vector<std::string>{"20", "40"}));
}

TEST_F(PaymentHistoryTest, ARepeatedItemShowsOnceWhileTheOffsetMovesByTheWholePage) {
  // Something new was paid between the pages: the second page starts with the first's last.
  std::vector<std::int64_t> shifted = range(1, 20);
  // The list is now 1 to 20, 20 again, then 21 to 39: 40 entries with 39 different ids. Offset 20
  // therefore begins with the repeated 20.
  shifted.push_back(20);
  for (auto id : range(21, 39)) shifted.push_back(id);
  payments.setPayments(paymentsWithIds(shifted));
  loadMore();
  const PaymentHistoryPage p = page();
  EXPECT_EQ(idsOf(p), range(1, 39));
  EXPECT_EQ(p.loadedCount, 40);
  EXPECT_EQ(p.total, 40);
  // Decided by loadedCount, 40 of 40. Counting the 39 listed items instead would leave one more
  // page to ask for.
  EXPECT_FALSE(p.hasMore());
}

TEST_F(PaymentHistoryTest, AFailedNextPageKeepsTheItemsIsRecordedAndIsRetriedAtTheSameOffset) {
  payments.failNext(Reply::json(500, R"({"detail":"history is resting"})"));
  // Taken before the failure, so the record checked below is one that this loadMore() added.
  const std::size_t recordsBefore = recordLog().history().size();
  loadMore();
  PaymentHistoryPage p = page();
  EXPECT_EQ(idsOf(p), range(1, 20));
  EXPECT_TRUE(p.failed);
  EXPECT_FALSE(p.loadingMore);
  const auto records = recordLog().history();
  ASSERT_GT(records.size(), recordsBefore);
  EXPECT_EQ(records.back().message, std::string(kHistoryNextPageFailed));
  EXPECT_EQ(records.back().level, AppLogLevel::error);
  ASSERT_TRUE(records.back().error);
  EXPECT_NE(records.back().error->find("history is resting"), std::string::npos) << *records.back().error;

  loadMore();
  p = page();
  EXPECT_FALSE(p.failed);
  EXPECT_EQ(idsOf(p), range(1, 40));
  // The same offset twice: the failed call left loadedCount at 20, so the retry asks for the page
  // that was missed.
  EXPECT_EQ(offsetsAsked(), (std::vector<std::string>{"20", "20"}));
}

// Holds the second page's answer at a gate while the list is invalidated and rebuilt, then lets it
// through. The late answer carries ids 21 to 40, which would show up behind 101 to 110 if the
// generation check let it in.
TEST_F(PaymentHistoryTest, ANextPageIsSingleFlightAndAnInvalidationDropsItsAnswer) {
  test::ReplyGate gate;
  nlohmann::json second = {{"payments", paymentsWithIds(range(21, 40))}, {"total", 45}};
  payments.failNext(Reply::gated(gate, Reply::json(200, second.dump())));
  auto loading = notifier()->loadMore();
  // Read without running anything in between: loadMore() publishes loadingMore before its first
  // await.
  EXPECT_TRUE(page().loadingMore);
  auto again = notifier()->loadMore();  // in flight already: nothing more is asked
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  async::runUntil(again, 5s);

  // A refresh starts over from the first page, and wins.
  payments.setPayments(paymentsWithIds(range(101, 110)));
  auto refreshed = c->read(paymentHistoryProvider.future());
  c->invalidate(paymentHistoryProvider);
  // Asked for after the invalidation, so this future belongs to the new build.
  auto rebuilt = c->read(paymentHistoryProvider.future());
  const PaymentHistoryPage fresh = async::runUntil(rebuilt, 20s);
  // Opened only once the new first page is in, which makes the old answer the last to arrive.
  gate.open();
  async::runUntil(loading, 20s);
  EXPECT_EQ(idsOf(page()), range(101, 110));
  EXPECT_EQ(page(), fresh);
  EXPECT_FALSE(page().loadingMore);
  // One 20 for two loadMore() calls, since the second returned at once, and a 0 from the rebuild.
  EXPECT_EQ(offsetsAsked(), (std::vector<std::string>{"20", "0"}));
  (void)refreshed;
}

}  // namespace
}  // namespace qv
