// The check after a purchase whose answer was lost, on virtual time: what in the reloaded list
// counts as the purchase, and a list that does not come back within the limit.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "features/billing/plans/buy_plan_screen.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/async_test_support.h"
#include "platform/async/test_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Fills in only the id and the family, the two fields the cases vary.
Subscription subscription(std::int64_t id, std::optional<std::int64_t> tariffId) {
  Subscription s;
  s.id = id;
  s.tariffId = tariffId;
  return s;
}

// The account's list, arriving after `after` on the test clock; never without a time.
class ListArriving : public SubscriptionsNotifier {
 public:
  ListArriving(std::vector<Subscription> list, std::optional<async::Duration> after) : list_(std::move(list)), after_(after) {}
  async::Future<List> build() override {
    // Nothing completes never_, so this future stays pending for as long as the notifier lives.
    if (!after_) return never_.future();
    return arrive(list_, *after_);
  }

 private:
  // Static, with the list taken by value: the coroutine keeps its own copy and does not touch the
  // notifier after the delay.
  static async::Future<List> arrive(List list, async::Duration after) {
    auto waiting = async::delay(after);
    co_await waiting;
    co_return list;
  }
  List list_;
  std::optional<async::Duration> after_;
  async::Completer<List> never_;
};

class LatePurchaseCheckTest : public async::AsyncTest {
 protected:
  // Asks as if subscriptions 7 and 8 were known before a purchase of family 3. Each call replaces
  // the container, so an earlier check must have ended by then.
  async::Future<bool> check(std::vector<Subscription> list, std::optional<async::Duration> after) {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{subscriptionsProvider.overrideWith(
        [list, after] { return std::make_shared<ListArriving>(list, after); })});
    return lateSubscriptionCheck(*container, {7, 8}, 3);
  }
  void TearDown() override {
    // The container goes before the base class takes down what its futures run on.
    container.reset();
    AsyncTest::TearDown();
  }
  async::TestClock clock;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(LatePurchaseCheckTest, OnlyANewSubscriptionOfTheBoughtFamilyCounts) {
  struct Case {
    const char* name;
    std::vector<Subscription> list;
    bool bought;
  };
  // Both conditions must hold: 9 is not among the known 7 and 8, and its family is 3. Id 9 with
  // family 4, or with none, does not count.
  const Case cases[] = {
      {"a new one of the family", {subscription(7, 3), subscription(9, 3)}, true},
      {"only the known ones", {subscription(7, 3), subscription(8, 3)}, false},
      {"a new one of another family", {subscription(7, 3), subscription(9, 4)}, false},
      {"a new one without a family", {subscription(9, std::nullopt)}, false},
      {"an empty list", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checking = check(c.list, 5s);
    // Delivers the list exactly when it is due; the result is ready without further pumping.
    clock.advance(5s);
    ASSERT_TRUE(checking.isReady());
    EXPECT_EQ(checking.value(), c.bought);
  }
}

TEST_F(LatePurchaseCheckTest, AListThatHasNotComeWithinTheLimitCountsAsNo) {
  auto never = check({subscription(9, 3)}, std::nullopt);
  // One millisecond short of the limit, so this and the next step pin the limit from both sides.
  clock.advance(kLateCheckLimit - 1ms);
  EXPECT_FALSE(never.isReady()) << "still waiting just before the limit";
  clock.advance(1ms);
  ASSERT_TRUE(never.isReady());
  // Running out of time gives a plain false, not an error.
  EXPECT_FALSE(never.value());

  // The same list one second before the limit gives true, so the false above came from the time
  // and not from the contents.
  auto late = check({subscription(9, 3)}, kLateCheckLimit - 1s);
  clock.advance(kLateCheckLimit - 1s);
  ASSERT_TRUE(late.isReady());
  EXPECT_TRUE(late.value()) << "in time, it counts";
}

}  // namespace
}  // namespace qv
