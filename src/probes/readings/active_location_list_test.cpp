/*
 * Drives the active location list through a provider container whose subscription list is replaced
 * by one that stays empty. The fixture listens from SetUp on, makeCurrent switches the current
 * subscription and runs pending work, and the tests then read the provider. As neither 7 nor 9 is
 * in the empty list, the id in the error text shows whose list state is being followed.
 */
#include <gtest/gtest.h>

#include "locations/model/location_samples_testing.h"
#include "platform/async/async_test_support.h"
#include "probes/readings/active_location_list.h"

namespace qv {
namespace {

using List = state::AsyncValue<PulledLocations>;

// The loaded subscription list, as the test sets it.
inline const auto testSubscriptions = state::stateProvider([](state::Ref&) { return std::vector<Subscription>(); });

class ActiveLocationListTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        subscriptionsOrEmptyProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSubscriptions); })});
    // fireImmediately puts the initial value into seen, so there is something to check before
    // anything changes.
    listening = container->listen(activeLocationListProvider, [this](const List*, const List& next) { seen.push_back(next); },
                                  {.fireImmediately = true});
  }
  void TearDown() override {
    // The listener captures this and belongs to the container, so it is cancelled before the
    // container goes.
    listening.cancel();
    container.reset();
    AsyncTest::TearDown();
  }
  void makeCurrent(std::optional<std::int64_t> id) {
    std::optional<Subscription> current;
    if (id) current = Subscription{.id = *id, .isActive = true};
    container->read(currentSubscriptionProvider.notifier())->setState(current);
    async::runPending();
  }
  // The list must hold an error: rethrowing a null exception pointer is undefined.
  static std::string errorText(const List& list) {
    try {
      std::rethrow_exception(list.error());
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::unique_ptr<state::ProviderContainer> container;
  async::Subscription listening;
  std::vector<List> seen;
};

TEST_F(ActiveLocationListTest, WithoutACurrentSubscriptionItLoadsWithoutAList) {
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().isLoading());
  EXPECT_FALSE(seen.back().hasValue());
}

TEST_F(ActiveLocationListTest, ItFollowsTheCurrentSubscriptionsListState) {
  makeCurrent(7);
  async::waitFor([&] { return !container->read(activeLocationListProvider).isLoading(); });
  // The list state of subscription 7 itself: here it is not in the loaded list.
  EXPECT_EQ(errorText(container->read(activeLocationListProvider)), "Subscription 7 not in active list");

  PulledLocations pulled;
  pulled.entries = {testing_samples::realityLocation("Amsterdam", "ams.example")};
  pulled.fromCache = true;
  // Sets the state of list 7 directly; the active list must show it without another makeCurrent.
  container->read(locationListProvider(7).notifier())->setState(List::data(pulled));
  ASSERT_TRUE(container->read(activeLocationListProvider).hasValue());
  EXPECT_EQ(container->read(activeLocationListProvider).value(), pulled);

  // Moving to 9 must drop the data just set for 7.
  makeCurrent(9);
  async::waitFor([&] { return !container->read(activeLocationListProvider).isLoading(); });
  EXPECT_EQ(errorText(container->read(activeLocationListProvider)), "Subscription 9 not in active list");

  makeCurrent(std::nullopt);
  EXPECT_TRUE(container->read(activeLocationListProvider).isLoading());
  EXPECT_FALSE(container->read(activeLocationListProvider).hasValue());
}

}  // namespace
}  // namespace qv
