/*
 * Drives refreshAndWait with loads that the tests settle by hand, and checks when the returned
 * future becomes ready. Each build of Feed parks a completer in a shared FeedLoads; a test
 * completes the latest one and then drains the microtasks, so that the result travels through the
 * provider to the wait. The same FeedLoads counts builds, which shows whether an invalidation
 * started a load. Expectations therefore come after a drain.
 */
#include "platform/state/refresh_and_wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/microtask.h"
#include "platform/async/when_all.h"
#include "platform/state/state.h"

namespace qv::state {
namespace {

// Every build takes the next completer, so the test decides when and how each load ends.
struct FeedLoads {
  // The completer kept here and the one whose future a build returned share one result, so
  // settling the stored copy ends that build's load.
  std::deque<async::Completer<std::string>> pending;
  int builds = 0;
  async::Future<std::string> take() {
    ++builds;
    async::Completer<std::string> c;
    pending.push_back(c);
    return c.future();
  }
  // Needs a build to have happened: back() on an empty deque is undefined.
  async::Completer<std::string> latest() const { return pending.back(); }
};

class Feed : public AsyncNotifier<std::string> {
 public:
  explicit Feed(std::shared_ptr<FeedLoads> loads) : loads_(std::move(loads)) {}
  async::Future<std::string> build() override { return loads_->take(); }
  // What a notifier of pages does while a reload runs: it shows something else already.
  void showWhileLoading(std::string value) {
    // The state stays loading but carries a value, the one case where the wait has to compare
    // values.
    setState(AsyncValue<std::string>::loading().withPrevious(AsyncValue<std::string>::data(std::move(value))));
  }

 private:
  std::shared_ptr<FeedLoads> loads_;
};

class RefreshAndWaitTest : public ::testing::Test {
 protected:
  void TearDown() override { async::drainMicrotasks(); }

  // FeedLoads the first value and keeps a screen's listener on it.
  void showFirst(ProviderContainer& c, const std::string& value) {
    // Listening builds the provider, and that build queues the completer which the next line
    // takes.
    screen = c.listen(feed, [](const AsyncValue<std::string>&) {});
    loads->latest().complete(value);
    async::drainMicrotasks();
    ASSERT_EQ(c.read(feed).value(), value);
  }

  std::shared_ptr<FeedLoads> loads = std::make_shared<FeedLoads>();
  // Initialised from loads, so it has to be declared after it. The lambda holds its own copy of
  // the pointer rather than the fixture.
  AsyncNotifierProvider<Feed> feed =
      asyncNotifierProvider<Feed>([loads = loads] { return std::make_shared<Feed>(loads); });
  async::Subscription screen;
};

// How the reload ends, and whether the wait is over by then.
struct ReloadEnding {
  const char* name;
  bool fails;
  const char* value;
};

TEST_F(RefreshAndWaitTest, WaitsForTheReloadToEndHoweverItEnds) {
  // The second row matters because equality is checked for loading states only: a finished load
  // ends the wait even with the old value.
  const std::vector<ReloadEnding> endings = {
      {"new value", false, "second"},
      {"the same value again", false, "first"},
      {"a failure", true, ""},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    ProviderContainer c;
    showFirst(c, "first");
    // The loads are shared by all passes, so the count keeps growing: the first pass goes from 1
    // to 2, the second from 3 to 4.
    const int builtBefore = loads->builds;
    auto wait = refreshAndWait(c, feed);
    async::drainMicrotasks();
    EXPECT_EQ(loads->builds, builtBefore + 1) << "the invalidation starts one new load";
    EXPECT_TRUE(c.read(feed).isReloading());
    EXPECT_FALSE(wait.isReady()) << "the reload carrying the old value is not news";

    if (ending.fails) {
      loads->latest().completeError(std::make_exception_ptr(std::runtime_error("offline")));
    } else {
      loads->latest().complete(ending.value);
    }
    async::drainMicrotasks();
    ASSERT_TRUE(wait.isReady());
    EXPECT_FALSE(wait.hasError()) << "a failed reload ends the wait, it does not fail it";
    EXPECT_EQ(c.read(feed).hasError(), ending.fails);
    screen.cancel();
  }
}

TEST_F(RefreshAndWaitTest, ALoadingStateWithAnotherValueEndsTheWaitTheOldOneDoesNot) {
  ProviderContainer c;
  showFirst(c, "first");
  auto wait = refreshAndWait(c, feed);
  async::drainMicrotasks();

  // Equal to the value remembered before the invalidation, so the listener passes it over although
  // the state is a new one.
  c.read(feed.notifier())->showWhileLoading("first");
  async::drainMicrotasks();
  EXPECT_FALSE(wait.isReady());

  // Differs from "first", so the listener completes the wait while the load's completer is still
  // pending.
  c.read(feed.notifier())->showWhileLoading("partly new");
  async::drainMicrotasks();
  EXPECT_TRUE(wait.isReady()) << "the load is still running, yet the screen has something new";
  EXPECT_TRUE(c.read(feed).isLoading());

  // The load still ends normally afterwards, with nobody waiting.
  loads->latest().complete("second");
  async::drainMicrotasks();
  EXPECT_EQ(c.read(feed).value(), "second");
}

TEST_F(RefreshAndWaitTest, AProviderNotBuiltYetIsBuiltOnceAndWaitedFor) {
  ProviderContainer c;
  // With no instance there is no earlier value to remember. Reading the load's future builds the
  // provider, and the listener joins that same build, hence a count of 1.
  auto wait = refreshAndWait(c, feed);
  async::drainMicrotasks();
  EXPECT_EQ(loads->builds, 1);
  EXPECT_FALSE(wait.isReady()) << "the first load has no value yet";
  loads->latest().complete("first");
  async::drainMicrotasks();
  EXPECT_TRUE(wait.isReady());
  EXPECT_EQ(loads->builds, 1);
}

TEST_F(RefreshAndWaitTest, KeepsAnAutoDisposeProviderForTheWaitAndLetsItGoAfter) {
  auto shortLived = feed.autoDispose();
  ProviderContainer c;
  auto wait = refreshAndWait(c, shortLived);
  async::drainMicrotasks();
  // The wait's own subscription is the listener here, kept by the callback on the pending load.
  EXPECT_TRUE(c.exists(shortLived)) << "nobody else listens, yet the wait needs the load";
  loads->latest().complete("first");
  async::drainMicrotasks();
  EXPECT_TRUE(wait.isReady());
  EXPECT_FALSE(c.exists(shortLived)) << "the wait no longer holds it";
}

TEST_F(RefreshAndWaitTest, SeveralProvidersTogetherEndWhenTheLastOneHas) {
  auto others = std::make_shared<FeedLoads>();
  auto other = asyncNotifierProvider<Feed>([others] { return std::make_shared<Feed>(others); });
  ProviderContainer c;
  showFirst(c, "first");
  // The feed is reloading while the other provider has its first load. Separate FeedLoads let the
  // test end one without the other.
  auto both = async::whenAll(std::vector<async::Future<void>>{refreshAndWait(c, feed), refreshAndWait(c, other)});
  async::drainMicrotasks();
  EXPECT_EQ(others->builds, 1);

  loads->latest().complete("second");
  async::drainMicrotasks();
  EXPECT_FALSE(both.isReady());
  others->latest().complete("x");
  async::drainMicrotasks();
  EXPECT_TRUE(both.isReady());
  EXPECT_FALSE(both.hasError());
}

TEST_F(RefreshAndWaitTest, EndsWithoutFailingWhenTheContainerGoesFirst) {
  // Declared outside the block so that the future outlives the container.
  std::optional<async::Future<void>> wait;
  {
    ProviderContainer c;
    showFirst(c, "first");
    wait = refreshAndWait(c, feed);
    async::drainMicrotasks();
    EXPECT_FALSE(wait->isReady());
    screen.cancel();
  }
  // The test never settles the reload, so what completes the wait is the end of the container.
  async::drainMicrotasks();
  ASSERT_TRUE(wait->isReady());
  EXPECT_FALSE(wait->hasError());
}

}  // namespace
}  // namespace qv::state
