/*
 * Drives async notifiers and stream providers by hand. A Counter's load waits on a completer held
 * by the test, which completes it and then drains the microtasks so that the result reaches the
 * container. Listeners write down the states they get as text, and a test compares the whole
 * sequence. The fixture shares one Loads among the containers of a test, so `pending` is indexed
 * by build order, not by container. The stream tests push events through broadcast controllers in
 * the same way.
 */
#include "platform/state/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/microtask.h"
#include "platform/async/stream.h"

namespace qv::state {
namespace {

using ::testing::ElementsAre;

// Each build takes the next completer the test hands out, so the test decides when and how
// every load ends.
struct Loads {
  std::deque<async::Completer<int>> pending;
  int builds = 0;
  async::Completer<int> take() {
    ++builds;
    async::Completer<int> c;
    // The queued copy and the returned one have to share one result: completing the copy in
    // `pending` is what ends the future that build() handed out.
    pending.push_back(c);
    return c;
  }
};

// Its build() ends only when the test completes the completer it took. add() starts from
// state().value(), so it needs a value at hand and throws during a first load.
class Counter : public AsyncNotifier<int> {
 public:
  explicit Counter(std::shared_ptr<Loads> loads) : loads_(std::move(loads)) {}
  async::Future<int> build() override { return loads_->take().future(); }
  void add(int n) { setState(AsyncValue<int>::data(state().value() + n)); }

 private:
  std::shared_ptr<Loads> loads_;
};

std::string describe(const AsyncValue<int>& v) { return v.toString(); }

class AsyncNotifierTest : public ::testing::Test {
 protected:
  // Leftover microtasks run here, while the fixture's loads still exist, and do not carry over
  // into the next test.
  void TearDown() override { async::drainMicrotasks(); }

  std::shared_ptr<Loads> loads = std::make_shared<Loads>();
  AsyncNotifierProvider<Counter> counter =
      asyncNotifierProvider<Counter>([loads = loads] { return std::make_shared<Counter>(loads); });
};

TEST_F(AsyncNotifierTest, GoesFromLoadingToDataOrError) {
  ProviderContainer c;
  std::vector<std::string> seen;
  auto sub = c.listen(counter, [&](const AsyncValue<int>& v) { seen.push_back(describe(v)); }, {.fireImmediately = true});
  loads->pending.front().complete(3);
  async::drainMicrotasks();
  EXPECT_EQ(c.read(counter).value(), 3);

  ProviderContainer other;
  auto failing = other.listen(counter, [&](const AsyncValue<int>& v) { seen.push_back(describe(v)); }, {.fireImmediately = true});
  // The second container built its own instance, so its completer is the last one in the shared
  // queue.
  loads->pending.back().completeError(std::runtime_error("offline"));
  async::drainMicrotasks();
  EXPECT_TRUE(other.read(counter).hasError());
  EXPECT_THROW(other.read(counter).value(), std::runtime_error);
  EXPECT_THAT(seen, ElementsAre("AsyncLoading(value: none)", "AsyncData(value: 3)", "AsyncLoading(value: none)",
                                "AsyncError(error: offline, value: none)"));
}

TEST_F(AsyncNotifierTest, KeepsThePreviousValueWhileReloadingAndAfterAFailedReload) {
  ProviderContainer c;
  std::vector<std::string> seen;
  // Without fireImmediately the first loading state is not reported, so the list starts with data.
  auto sub = c.listen(counter, [&](const AsyncValue<int>& v) { seen.push_back(describe(v)); });
  loads->pending[0].complete(1);
  async::drainMicrotasks();

  c.invalidate(counter);
  EXPECT_TRUE(c.read(counter).isReloading());
  EXPECT_EQ(c.read(counter).value(), 1);
  loads->pending[1].complete(2);
  async::drainMicrotasks();

  c.invalidate(counter);
  loads->pending[2].completeError(std::runtime_error("timeout"));
  async::drainMicrotasks();
  const auto state = c.read(counter);
  EXPECT_TRUE(state.hasError());
  EXPECT_EQ(state.value(), 2);  // still at hand after the failure
  EXPECT_THAT(seen, ElementsAre("AsyncData(value: 1)", "AsyncLoading(value: 1)", "AsyncData(value: 2)",
                                "AsyncLoading(value: 2)", "AsyncError(error: timeout, value: 2)"));
}

TEST_F(AsyncNotifierTest, AnOvertakenBuildIsIgnoredWhenItCompletesLate) {
  ProviderContainer c;
  auto sub = c.listen(counter, [](const AsyncValue<int>&) {});
  // The listener makes the invalidation rebuild at once, which leaves two loads pending.
  c.invalidate(counter);
  ASSERT_EQ(loads->builds, 2);
  loads->pending[1].complete(20);
  async::drainMicrotasks();
  loads->pending[0].complete(10);  // the first build, overtaken
  async::drainMicrotasks();
  // The late 10 must neither replace the 20 nor bring back a loading state.
  EXPECT_EQ(c.read(counter).value(), 20);
  EXPECT_FALSE(c.read(counter).isLoading());
}

TEST_F(AsyncNotifierTest, ABuildThatCompletesAtOnceSkipsLoadingAndAThrowingOneIsAnError) {
  class Ready : public AsyncNotifier<std::string> {
   public:
    async::Future<std::string> build() override { co_return "cached"; }
  };
  class Broken : public AsyncNotifier<std::string> {
   public:
    // Without a co_ keyword this is a plain function, so the exception leaves build() before there
    // is a future; it still has to end as an error state.
    async::Future<std::string> build() override { throw std::logic_error("no store"); }
  };
  const auto ready = asyncNotifierProvider<Ready>();
  const auto broken = asyncNotifierProvider<Broken>();
  ProviderContainer c;
  // No microtask is drained before this read: a future that is ready when build() returns is taken
  // over at once.
  EXPECT_EQ(c.read(ready), AsyncValue<std::string>::data("cached"));
  EXPECT_TRUE(c.read(broken).hasError());
  EXPECT_THROW(c.read(broken).value(), std::logic_error);
}

TEST_F(AsyncNotifierTest, SettersPublishAndStateIsLoadingDuringTheFirstBuild) {
  class Probe : public AsyncNotifier<int> {
   public:
    async::Future<int> build() override {
      seenDuringBuild = state().isLoading();
      co_return 1;
    }
    bool seenDuringBuild = false;
  };
  const auto probe = asyncNotifierProvider<Probe>();
  ProviderContainer c;
  c.read(probe);
  EXPECT_TRUE(c.read(probe.notifier())->seenDuringBuild);

  auto sub = c.listen(counter, [](const AsyncValue<int>&) {});
  loads->pending[0].complete(5);
  async::drainMicrotasks();
  // Publishes 5 + 2 = 7 over the loaded value, without a new load.
  c.read(counter.notifier())->add(2);
  EXPECT_EQ(c.read(counter).value(), 7);
}

TEST_F(AsyncNotifierTest, FutureWaitsForTheLoadAndWatchingItFollowsReloads) {
  class Doubled : public AsyncNotifier<int> {
   public:
    explicit Doubled(AsyncNotifierProvider<Counter> source) : source_(std::move(source)) {}
    async::Future<int> build() override {
      // Watched before the co_await, so the dependency is registered before the coroutine can
      // suspend.
      auto input = ref().watch(source_.future());
      co_return co_await input * 2;
    }

   private:
    AsyncNotifierProvider<Counter> source_;
  };
  const auto doubled = asyncNotifierProvider<Doubled>([source = counter] { return std::make_shared<Doubled>(source); });

  ProviderContainer c;
  auto sub = c.listen(doubled, [](const AsyncValue<int>&) {});
  // Taken before the load ends: the same future then gets 21, and the dependent 21 * 2 = 42.
  auto direct = c.read(counter.future());
  EXPECT_FALSE(direct.isReady());
  loads->pending[0].complete(21);
  async::drainMicrotasks();
  EXPECT_EQ(direct.value(), 21);
  EXPECT_EQ(c.read(doubled).value(), 42);

  c.invalidate(counter);  // a new load of the source rebuilds the dependent
  loads->pending[1].complete(5);
  async::drainMicrotasks();
  // 5 * 2 shows that the dependent waited for the future of the new load, not the finished one
  // that gave 21.
  EXPECT_EQ(c.read(doubled).value(), 10);
}

TEST_F(AsyncNotifierTest, DisposalWhileLoadingDropsTheLateResultAndFailsTheFuture) {
  const auto shortLived = asyncNotifierProvider<Counter>([loads = loads] {
                            return std::make_shared<Counter>(loads);
                          }).autoDispose();
  ProviderContainer c;
  async::Future<int> waiting;
  std::shared_ptr<Counter> notifier;
  {
    auto sub = c.listen(shortLived, [](const AsyncValue<int>&) {});
    waiting = c.read(shortLived.future());
    notifier = c.read(shortLived.notifier());
  }
  // The only listener left with the scope, and draining lets the pending disposal happen.
  async::drainMicrotasks();
  EXPECT_FALSE(c.exists(shortLived));
  EXPECT_FALSE(notifier->mounted());
  ASSERT_TRUE(waiting.isReady());
  EXPECT_THROW(waiting.value(), ProviderDisposedError);
  loads->pending[0].complete(9);  // arrives after the instance went
  async::drainMicrotasks();
  EXPECT_FALSE(c.exists(shortLived));
}

// ---- stream providers ----

TEST(StreamProviderTest, FollowsTheStreamAndListensAfreshOnRebuild) {
  // Shared with the provider's closure, which adds one controller per build, so the index into
  // `made` is the number of the build.
  struct Feeds {
    std::vector<async::StreamController<int>> made;
  };
  auto feeds = std::make_shared<Feeds>();
  const auto online = streamProvider([feeds](Ref&) {
    feeds->made.push_back(async::StreamController<int>::broadcast());
    return feeds->made.back().stream();
  });
  ProviderContainer c;
  std::vector<std::string> seen;
  auto sub = c.listen(online, [&](const AsyncValue<int>& v) { seen.push_back(v.toString()); }, {.fireImmediately = true});
  feeds->made[0].add(1);
  // Two events before one drain still reach the listener as two states.
  feeds->made[0].add(2);
  async::drainMicrotasks();
  feeds->made[0].addError(std::runtime_error("monitor gone"));
  async::drainMicrotasks();

  // The rebuild has to drop the old subscription and listen to a second controller; the 2 from
  // before the error stays as the previous value.
  c.invalidate(online);
  ASSERT_EQ(feeds->made.size(), 2u);
  EXPECT_FALSE(feeds->made[0].hasListener());  // the old stream is no longer listened to
  feeds->made[1].add(7);
  async::drainMicrotasks();
  EXPECT_THAT(seen, ElementsAre("AsyncLoading(value: none)", "AsyncData(value: 1)", "AsyncData(value: 2)",
                                "AsyncError(error: monitor gone, value: 2)", "AsyncLoading(value: 2)",
                                "AsyncData(value: 7)"));
  EXPECT_EQ(c.read(online.future()).value(), 7);
}

TEST(StreamProviderTest, DisposalStopsListening) {
  auto feed = async::StreamController<bool>::broadcast();
  const auto status = streamProvider([feed](Ref&) { return feed.stream(); }).autoDispose();
  ProviderContainer c;
  {
    auto sub = c.listen(status, [](const AsyncValue<bool>&) {});
    EXPECT_TRUE(feed.hasListener());
  }
  async::drainMicrotasks();
  // The subscription ends with the disposal of the instance, not with the container, which is
  // still alive here.
  EXPECT_FALSE(feed.hasListener());
  EXPECT_FALSE(c.exists(status));
}

}  // namespace
}  // namespace qv::state
