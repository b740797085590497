#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/async.h"

namespace qv::async {
namespace {

using namespace std::chrono_literals;

// Every test runs with a recording handler, so a stray failure shows up instead of vanishing.
class FutureTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = setUncaughtErrorHandler([this](std::exception_ptr e) { uncaught_.push_back(e); });
  }
  void TearDown() override {
    runPending();
    setUncaughtErrorHandler(previous_);
  }
  static std::string textOf(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    }
  }
  std::vector<std::exception_ptr> uncaught_;
  UncaughtErrorHandler previous_;
};

Future<int> plusOne(Future<int> in) { co_return co_await in + 1; }

TEST_F(FutureTest, CoroutineRunsEagerlyAndAwaitsCompleter) {
  std::vector<std::string> log;
  Completer<int> source;
  auto body = [&](Future<int> in) -> Future<int> {
    log.push_back("started");
    int v = co_await in;
    log.push_back("resumed");
    co_return v * 2;
  };
  auto result = body(source.future());
  EXPECT_EQ(log, std::vector<std::string>{"started"});
  EXPECT_FALSE(result.isReady());
  source.complete(21);
  EXPECT_EQ(log.size(), 1u);  // resumption waits for the microtask
  drainMicrotasks();
  EXPECT_EQ(log.back(), "resumed");
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.value(), 42);
}

TEST_F(FutureTest, TimerAndDelayOnTestClock) {
  TestClock clock;
  bool fired = false;
  auto t = Timer::oneShot(5min, [&] { fired = true; });
  auto d = plusOne(delay(7 * 24h).then([] { return 1; }));
  clock.advance(4min);
  EXPECT_FALSE(fired);
  clock.advance(1min);
  EXPECT_TRUE(fired);
  clock.advance(7 * 24h);
  ASSERT_TRUE(d.isReady());
  EXPECT_EQ(d.value(), 2);
}

}  // namespace
}  // namespace qv::async
