/*
 * Checks stream behaviour from the listener's side: what arrives, in what order, and when a
 * subscription ends. Events are queued as microtasks, so each test adds events, drains, and only
 * then compares what was received. Broadcast controllers cover several listeners and dropped
 * events, while the default single-subscription ones cover buffering, pausing and iteration.
 * Subscriptions are held in named variables because dropping one cancels its listener.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv::async {
namespace {

using StreamTest = AsyncTest;

// Flattens values, errors and the end of a stream into one list of strings, so a single comparison
// checks both content and order. The callbacks capture `this`, so a Recorder must outlive its
// subscriptions; the tests declare it before them.
struct Recorder {
  std::vector<std::string> events;
  Subscription listen(const Stream<int>& s, const std::string& name = "") {
    return s.listen([this, name](const int& v) { events.push_back(name + std::to_string(v)); },
                    [this, name](std::exception_ptr e) {
                      try {
                        std::rethrow_exception(e);
                      } catch (const std::exception& x) {
                        events.push_back(name + "error:" + x.what());
                      }
                    },
                    [this, name] { events.push_back(name + "done"); });
  }
};

TEST_F(StreamTest, BroadcastReachesPresentListenersAndDropsWithoutAny) {
  auto controller = StreamController<int>::broadcast();
  Recorder r;
  controller.add(0);  // nobody listens: dropped
  auto a = r.listen(controller.stream(), "a");
  auto b = r.listen(controller.stream(), "b");
  controller.add(1);
  EXPECT_TRUE(r.events.empty()) << "events are delivered as microtasks";
  drainMicrotasks();
  // Comes after the drain, so b has received 1 but gets neither 2, nor the error, nor the end.
  b.cancel();
  controller.add(2);
  // An error does not end the stream: "adone" still follows "aerror:lost".
  controller.addError(std::runtime_error("lost"));
  controller.close();
  drainMicrotasks();
  EXPECT_EQ(r.events, (std::vector<std::string>{"a1", "b1", "a2", "aerror:lost", "adone"}));
  EXPECT_FALSE(a.isActive());
  EXPECT_THROW(controller.add(3), std::logic_error);
}

TEST_F(StreamTest, SingleSubscriptionBuffersBeforeListenAndWhilePaused) {
  StreamController<int> controller;
  Recorder r;
  bool listened = false;
  // Set before anyone listens, since the hook is expected to run during listen(), ahead of any
  // drain.
  controller.setOnListen([&] { listened = true; });
  controller.add(1);
  controller.add(2);
  auto sub = r.listen(controller.stream());
  EXPECT_TRUE(listened);
  drainMicrotasks();
  sub.pause();
  EXPECT_TRUE(controller.isPaused());
  controller.add(3);
  // Closing while paused queues the end behind the kept 3, so neither shows until resume().
  controller.close();
  drainMicrotasks();
  EXPECT_EQ(r.events, (std::vector<std::string>{"1", "2"}));
  sub.resume();
  drainMicrotasks();
  EXPECT_EQ(r.events, (std::vector<std::string>{"1", "2", "3", "done"}));
  // The first subscription has already finished, yet a second listen is still refused. The cast
  // silences [[nodiscard]] on the returned Subscription.
  EXPECT_THROW((void)controller.stream().listen([](const int&) {}), std::logic_error);
}

TEST_F(StreamTest, ListenerFailuresAreIsolatedAndUnhandledErrorEventsReported) {
  auto controller = StreamController<int>::broadcast();
  std::vector<int> got;
  // Throws for 1 and again for 2, which shows that a failure neither unsubscribes this listener
  // nor keeps the value from the next one.
  auto throwing = controller.stream().listen([](const int&) { throw std::runtime_error("listener"); });
  auto steady = controller.stream().listen([&](const int& v) { got.push_back(v); });
  controller.add(1);
  controller.add(2);
  controller.addError(std::runtime_error("no handler"));
  drainMicrotasks();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  // Two throws of the failing listener, and the error event once per listener without onError.
  EXPECT_EQ(uncaught_.size(), 4u);
}

TEST_F(StreamTest, CancelFromInsideTheCallbackStopsDelivery) {
  auto controller = StreamController<int>::broadcast();
  std::vector<int> got;
  // Declared before listen() so the callback can capture it by reference; delivery waits for the
  // drain, when the assignment is long done.
  Subscription sub;
  sub = controller.stream().listen([&](const int& v) {
    got.push_back(v);
    sub.cancel();
  });
  bool cancelled = false;
  controller.setOnCancel([&] { cancelled = true; });
  controller.add(1);
  // Added before the callback for 1 has run, so this checks that cancelling also stops events
  // already waiting for delivery.
  controller.add(2);
  drainMicrotasks();
  EXPECT_EQ(got, std::vector<int>{1});
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(controller.hasListener());
}

TEST_F(StreamTest, DroppingTheLastControllerClosesTheStream) {
  Recorder r;
  // Lives outside the block, so that only the controller goes away there and the listener stays
  // subscribed.
  Subscription sub;
  {
    StreamController<int> controller;
    sub = r.listen(controller.stream());
    controller.add(7);
  }
  drainMicrotasks();
  EXPECT_EQ(r.events, (std::vector<std::string>{"7", "done"}));
}

// Takes the stream by value so that the coroutine owns it across suspensions. The loop ends on an
// empty optional, not on a zero value, and an error thrown by next() fails the returned future,
// discarding what was gathered.
Future<std::vector<int>> collect(Stream<int> s) {
  StreamIterator<int> it(s);
  std::vector<int> out;
  while (auto v = co_await it.next()) out.push_back(*v);
  co_return out;
}

TEST_F(StreamTest, IteratorPullsValuesAndEndsWithTheStream) {
  StreamController<int> controller;
  auto all = collect(controller.stream());
  controller.add(1);
  drainMicrotasks();
  controller.add(2);
  // 2 and 3 arrive together while the loop takes one value at a time, so the iterator has to keep
  // 3 and the end for later calls.
  controller.add(3);
  controller.close();
  drainMicrotasks();
  EXPECT_EQ(all.value(), (std::vector<int>{1, 2, 3}));

  StreamController<int> failing;
  auto broken = collect(failing.stream());
  failing.add(1);
  failing.addError(std::runtime_error("stats stream lost"));
  drainMicrotasks();
  EXPECT_EQ(textOf(broken.error()), "stats stream lost");
}

TEST_F(StreamTest, FirstTakesOneValueAndStopsListening) {
  auto controller = StreamController<int>::broadcast();
  auto first = controller.stream().first();
  controller.add(5);
  controller.add(6);
  drainMicrotasks();
  EXPECT_EQ(first.value(), 5);
  EXPECT_FALSE(controller.hasListener());

  StreamController<int> empty;
  auto none = empty.stream().first();
  empty.close();
  drainMicrotasks();
  // With no value to give, first() fails at the end of the stream instead of staying pending.
  EXPECT_THROW(none.value(), std::out_of_range);
}

}  // namespace
}  // namespace qv::async
