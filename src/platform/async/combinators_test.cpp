/*
 * Checks the pieces that order, share or drop asynchronous work: SerialChain, SingleFlight,
 * CoalescedRun, CancelToken, untilCancelled, and the liveness and attempt checks. The fixtures
 * supply operations whose end the test controls, either a wait on a TestClock or a completer kept
 * in pending_. Tests start work, move the clock or complete by hand, drain microtasks, then
 * compare a log or counter with the expected order. Where a check comes before the drain, it pins
 * what must hold at once rather than after awaiters resume.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/async/coalesced_run.h"

namespace qv::async {
namespace {

using namespace std::chrono_literals;

class ChainTest : public AsyncTest {
 protected:
  TestClock clock_;
  std::vector<std::string> log_;

  // An operation that logs its start and end around a virtual-time wait.
  auto step(std::string name, Duration work, bool fail = false) {
    // The coroutine reads its captures from this closure, not from its own frame, so whoever calls
    // it must keep the closure until the coroutine ends.
    return [this, name, work, fail]() -> Future<std::string> {
      log_.push_back(name + " start");
      co_await delay(work);
      log_.push_back(name + " end");
      if (fail) throw std::runtime_error(name + " failed");
      co_return name;
    };
  }
};

TEST_F(ChainTest, OperationsRunOneAfterAnotherInEnqueueOrder) {
  SerialChain chain;
  // The later ones are shorter: overlapping would reorder the log.
  auto connect = chain.enqueue(step("connect", 3s));
  auto stop = chain.enqueue(step("stop", 2s));
  auto reconnect = chain.enqueue(step("reconnect", 1s));
  EXPECT_TRUE(log_.empty()) << "an operation never starts inside enqueue()";
  EXPECT_EQ(chain.queued(), 3);
  // Run back to back they take 3 + 2 + 1 = 6 s, inside the 10 s; overlapping, reconnect would end
  // first, at 1 s.
  clock_.advance(10s);
  EXPECT_EQ(log_, (std::vector<std::string>{"connect start", "connect end", "stop start", "stop end", "reconnect start",
                                            "reconnect end"}));
  EXPECT_EQ(reconnect.value(), "reconnect");
  EXPECT_EQ(chain.queued(), 0);
  EXPECT_TRUE(chain.whenIdle().isReady());
}

TEST_F(ChainTest, AFailureReachesOnlyItsCallerAndTheChainGoesOn) {
  SerialChain chain;
  auto failing = chain.enqueue(step("connect", 1s, /*fail=*/true));
  auto next = chain.enqueue(step("stop", 1s));
  auto syncThrow = chain.enqueue([]() -> int { throw std::logic_error("at once"); });
  auto plain = chain.enqueue([] { return 5; });
  // connect fails at 1 s and stop ends at 2 s; the two immediate operations follow within the same
  // advance.
  clock_.advance(5s);
  EXPECT_EQ(textOf(failing.error()), "connect failed");
  EXPECT_EQ(next.value(), "stop");
  EXPECT_THROW(syncThrow.value(), std::logic_error);
  EXPECT_EQ(plain.value(), 5);
  EXPECT_TRUE(uncaught_.empty());
}

TEST_F(ChainTest, OperationsEnqueuedFromInsideARunningOperationWaitTheirTurn) {
  SerialChain chain;
  Future<std::string> inner;
  auto outer = chain.enqueue([&, this]() -> Future<std::string> {
    // Enqueued at 0 s but held back until outer ends at 2 s, so it finishes at 3 s. Awaiting inner
    // from here would never end, as each would wait for the other.
    inner = chain.enqueue(step("queued inside", 1s));
    co_await delay(2s);
    log_.push_back("outer end");
    co_return "outer";
  });
  clock_.advance(5s);
  EXPECT_EQ(log_, (std::vector<std::string>{"outer end", "queued inside start", "queued inside end"}));
  EXPECT_EQ(inner.value(), "queued inside");
}

TEST_F(ChainTest, QueuedOperationsOutliveTheChainObject) {
  Future<std::string> last;
  {
    SerialChain chain;
    chain.enqueue(step("a", 1s)).detach();
    last = chain.enqueue(step("b", 1s));
  }
  // Neither operation had started when the chain went out of scope; a then ends at 1 s and b at 2
  // s.
  clock_.advance(3s);
  EXPECT_EQ(last.value(), "b");
}

class SingleFlightTest : public AsyncTest {
 protected:
  int started_ = 0;
  Completer<std::string> pending_;
  Future<std::string> refresh() {
    ++started_;
    // A fresh completer for each call; replacing one that is still uncompleted would fail its
    // future with BrokenPromiseError.
    pending_ = Completer<std::string>();
    return pending_.future();
  }
};

TEST_F(SingleFlightTest, SharesTheCallInFlightAndForgetsItOnCompletion) {
  SingleFlight<std::string> flight;
  std::vector<Future<std::string>> callers;
  for (int i = 0; i < 10; ++i) callers.push_back(flight.run([this] { return refresh(); }));
  EXPECT_EQ(started_, 1);
  EXPECT_TRUE(flight.isRunning());
  pending_.complete("token-1");
  // Forgotten at once, before any awaiter has even resumed.
  EXPECT_FALSE(flight.isRunning());
  // Runs before any drain, so a flight that was forgotten only in a microtask would hand back
  // token-1 here.
  auto next = flight.run([this] { return refresh(); });
  EXPECT_EQ(started_, 2);
  drainMicrotasks();
  for (auto& c : callers) EXPECT_EQ(c.value(), "token-1");
  pending_.completeError(std::runtime_error("refused"));
  EXPECT_TRUE(next.hasError());
  auto afterFailure = flight.run([this] { return refresh(); });
  EXPECT_EQ(started_, 3) << "a failed call is forgotten as well";
  pending_.complete("token-3");
  EXPECT_EQ(afterFailure.value(), "token-3");
}

TEST_F(SingleFlightTest, ACallThatCompletesAtOnceIsNotKept) {
  SingleFlight<int> flight;
  int calls = 0;
  auto a = flight.run([&] { return makeReady(++calls); });
  auto b = flight.run([&] { return makeReady(++calls); });
  EXPECT_EQ(a.value(), 1);
  EXPECT_EQ(b.value(), 2);
}

// A service whose coroutine outlives it.
class Panel {
 public:
  explicit Panel(std::vector<std::string>& log) : log_(log) {}
  Future<void> reload(Future<std::string> data) {
    // The handle lives in the coroutine frame and holds only a weak flag, so it can still be read
    // after the Panel is gone.
    auto alive = alive_.handle();
    auto text = co_await data;
    if (!alive) co_return;
    title_ = text;
    log_.push_back("shown " + title_);
  }
  Generation generation;

 private:
  std::vector<std::string>& log_;
  std::string title_;
  AliveToken alive_;
};

TEST_F(SingleFlightTest, CoroutinesDropOutWhenTheirOwnerIsGone) {
  std::vector<std::string> log;
  Completer<std::string> first, second;
  auto panel = std::make_unique<Panel>(log);
  auto a = panel->reload(first.future());
  auto b = panel->reload(second.future());
  first.complete("one");
  drainMicrotasks();
  panel.reset();  // a resumed coroutine touching it now would be a use after free
  second.complete("two");
  drainMicrotasks();
  EXPECT_EQ(log, std::vector<std::string>{"shown one"});
  EXPECT_TRUE(b.hasValue());

  AliveToken token;
  int calls = 0;
  auto guardedCall = token.handle().guard([&] { ++calls; });
  guardedCall();
  token.invalidate();
  guardedCall();
  EXPECT_EQ(calls, 1);
}

class CoalescedRunTest : public AsyncTest {
 protected:
  std::vector<std::string> started_;
  Completer<void> pending_;
  CoalescedRun::Start run(std::string name) {
    return [this, name] {
      started_.push_back(name);
      // Replaced at each start, so pending_ belongs to the run started last: first "1", later
      // "1000".
      pending_ = Completer<void>();
      return pending_.future();
    };
  }
};

TEST_F(CoalescedRunTest, ABurstWhileARunIsInFlightCostsOneRunMoreWithTheNewestStart) {
  CoalescedRun refresh;
  auto first = refresh.request(run("1"));
  std::vector<Future<void>> burst;
  // These 999 requests share one owed completer while each overwrites the stored start, which
  // leaves 1000 as the one that will run.
  for (int i = 2; i <= 1000; ++i) burst.push_back(refresh.request(run(std::to_string(i))));
  EXPECT_EQ(started_, std::vector<std::string>{"1"});
  EXPECT_TRUE(refresh.owed());

  // The one in flight fails: the owed one still runs, and it covers the whole burst.
  pending_.completeError(std::runtime_error("lost"));
  // The owed run starts from the completion callback of the first, which is a microtask, so
  // pending_ is the new run's only after this drain.
  drainMicrotasks();
  EXPECT_TRUE(first.hasError());
  EXPECT_EQ(started_, (std::vector<std::string>{"1", "1000"}));
  EXPECT_FALSE(refresh.owed());
  for (auto& f : burst) EXPECT_FALSE(f.isReady());
  pending_.complete();
  drainMicrotasks();
  for (auto& f : burst) EXPECT_TRUE(f.hasValue());
  EXPECT_FALSE(refresh.running());

  // Idle again: the next request runs at once, and one that completes at once keeps nothing.
  auto later = refresh.request(run("later"));
  EXPECT_EQ(started_.back(), "later");
  pending_.complete();
  drainMicrotasks();
  EXPECT_TRUE(later.hasValue());
  auto ready = refresh.request([] { return makeReady(); });
  EXPECT_TRUE(ready.hasValue());
  EXPECT_FALSE(refresh.running());
}

TEST(GenerationTest, OnlyTheNewestAttemptIsCurrent) {
  Generation g;
  const auto first = g.advance();
  const auto second = g.advance();
  EXPECT_FALSE(g.isCurrent(first));
  EXPECT_TRUE(g.isCurrent(second));
  EXPECT_EQ(g.current(), second);
}

using CancelTokenTest = AsyncTest;

TEST_F(CancelTokenTest, CancelRunsCallbacksOnceInOrderAndWakesWaiters) {
  CancelToken token;
  std::vector<std::string> log;
  auto a = token.onCancel([&] { log.push_back("a"); });
  auto removed = token.onCancel([&] { log.push_back("removed"); });
  auto b = token.onCancel([&] { log.push_back("b:" + token.reason()); });
  auto thrower = token.onCancel([] { throw std::runtime_error("callback"); });
  removed.cancel();
  // The token is a parameter so that it is copied into the coroutine frame; a capture would die
  // with this temporary lambda while the coroutine is suspended.
  auto waiter = [](CancelToken t) -> Future<std::string> {
    co_await t.whenCancelled();
    co_return "woken";
  }(token);
  EXPECT_NO_THROW(token.throwIfCancelled());
  token.cancel("user stopped");
  // The second cancel returns early, so b logs once and the first reason stands.
  token.cancel("again");
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b:user stopped"}));
  EXPECT_EQ(uncaught_.size(), 1u);
  EXPECT_TRUE(token.isCancelled());
  EXPECT_THROW(token.throwIfCancelled(), CancelledError);
  drainMicrotasks();
  EXPECT_EQ(waiter.value(), "woken");

  bool late = false;
  auto afterwards = token.onCancel([&] { late = true; });
  EXPECT_TRUE(late) << "a callback added after cancel runs at once";
  EXPECT_TRUE(token.whenCancelled().isReady());

  Future<void> orphaned;
  {
    CancelToken dropped;
    // The future does not keep the token's state alive, so the completer inside goes with this
    // only copy.
    orphaned = dropped.whenCancelled();
  }
  EXPECT_THROW(orphaned.value(), BrokenPromiseError) << "a token nobody holds can never be cancelled";
}

TEST_F(CancelTokenTest, UntilCancelledEndsTheWaitButNotTheWork) {
  CancelToken token;
  Completer<int> reading;
  auto waited = untilCancelled(reading.future(), token);
  token.cancel("stats stopped");
  drainMicrotasks();
  EXPECT_EQ(textOf(waited.error()), "CancelledError: stats stopped");
  // The race ended without completing the reading, so complete() still returns true; the late
  // value is dropped because the race's own future is already set.
  EXPECT_TRUE(reading.complete(1)) << "the reading itself still finishes";

  CancelToken live;
  Completer<int> quick;
  auto done = untilCancelled(quick.future(), live);
  quick.complete(2);
  drainMicrotasks();
  EXPECT_EQ(done.value(), 2);
  live.cancel();  // after the result: changes nothing
  EXPECT_EQ(done.value(), 2);
  // The completer lives until the end of this statement, so the work is still pending and the
  // cancelled token alone decides.
  EXPECT_THROW(untilCancelled(Completer<int>().future(), token).value(), CancelledError);
  EXPECT_TRUE(uncaught_.empty());
}

}  // namespace
}  // namespace qv::async

TEST(ErrorMessage, WhatOfAStdExceptionElseTheFallback) {
  EXPECT_EQ(qv::async::errorMessage(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
  // An int has no what(), so the default fallback is used; a null pointer takes the given one.
  EXPECT_EQ(qv::async::errorMessage(std::make_exception_ptr(42)), "unknown error");
  EXPECT_EQ(qv::async::errorMessage(nullptr, "none"), "none");
}
