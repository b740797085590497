/*
 * Checks the rules of futures, completers and microtasks by driving them by hand. A test usually
 * sets up a coroutine or callback, completes its source, looks at what has not happened yet, and
 * then calls drainMicrotasks() to let the awaiters run. Failures that reach the uncaught-error
 * handler are collected in uncaught_, so its size shows whether a failure was reported, and how
 * often.
 */
#include <gtest/gtest.h>
#include <sigc++/sigc++.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv::async {
namespace {

using namespace std::chrono_literals;
using FutureTest = AsyncTest;

TEST_F(FutureTest, CoroutineRunsEagerlyToItsFirstSuspension) {
  std::vector<std::string> log;
  Completer<int> source;
  auto body = [&](Future<int> in) -> Future<int> {
    log.push_back("started");
    const int v = co_await in;
    log.push_back("resumed");
    co_return v * 2;
  };
  // The body runs inside this call up to co_await, so "started" is logged before a future is
  // handed back.
  auto result = body(source.future());
  EXPECT_EQ(log, std::vector<std::string>{"started"});
  EXPECT_FALSE(result.isReady());
  source.complete(21);
  EXPECT_EQ(log.size(), 1u) << "awaiters resume as microtasks, not inside complete()";
  drainMicrotasks();
  EXPECT_EQ(log.back(), "resumed");
  EXPECT_EQ(result.value(), 42);
}

TEST_F(FutureTest, AwaitingACompletedFutureContinuesInline) {
  auto ready = makeReady(7);
  bool after = false;
  auto body = [&]() -> Future<int> {
    const int v = co_await ready;
    after = true;
    co_return v;
  };
  auto result = body();
  EXPECT_TRUE(after);
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.value(), 7);
  // A ready future makes await_ready() true, so the coroutine never suspends and queues nothing.
  EXPECT_EQ(pendingMicrotaskCount(), 0u);
}

TEST_F(FutureTest, ManyAwaitersResumeInArrivalOrderAndEachGetsTheValue) {
  Completer<std::string> source;
  std::vector<std::string> seen;
  auto waiter = [&](int id) -> Future<void> {
    // The completer still holds the state when a waiter resumes, so the use count is above 1 and
    // take() copies. Moving the string out would leave nothing for the waiters behind.
    auto v = co_await source.future();
    seen.push_back(std::to_string(id) + ":" + v);
  };
  std::vector<Future<void>> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(waiter(i));
  source.complete("x");
  drainMicrotasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"0:x", "1:x", "2:x", "3:x", "4:x"}));
  for (auto& w : waiting) EXPECT_TRUE(w.hasValue());
}

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Future<int> failingStep(Future<void> gate) {
  co_await gate;
  throw ParseError("bad body");
}

Future<std::string> caller(Future<void> gate) {
  try {
    // Two hops: the gate resumes failingStep, whose throw is stored in its state, and that in turn
    // resumes this coroutine. The stored exception_ptr is rethrown here, so the catch sees
    // ParseError itself.
    co_await failingStep(gate);
  } catch (const ParseError& e) {
    co_return std::string("caught ") + e.what();
  }
  co_return "not reached";
}

TEST_F(FutureTest, ExceptionsTravelThroughCoAwaitAsTheirOwnType) {
  Completer<void> gate;
  auto result = caller(gate.future());
  gate.complete();
  drainMicrotasks();
  EXPECT_EQ(result.value(), "caught bad body");

  // With a gate that is already complete the throw happens within this call, yet it lands in the
  // future and not in the caller.
  auto direct = failingStep(makeReady());
  ASSERT_TRUE(direct.hasError());
  EXPECT_THROW(direct.value(), ParseError);
  EXPECT_TRUE(uncaught_.empty());
}

TEST_F(FutureTest, ThenCatchErrorAndOnComplete) {
  Completer<int> source;
  auto doubled = source.future().then([](int v) { return v * 2; });
  // A returned Future is unwrapped, so this is a Future<std::string> and not a future of a future.
  // With 4 from the source, doubled gives 8 and chained "8".
  auto chained = doubled.then([](int v) { return makeReady(std::to_string(v)); });
  auto voided = chained.then([](const std::string&) {});
  std::string completion;
  chained.onComplete([&](const Future<std::string>& f) { completion = f.value(); });
  source.complete(4);
  EXPECT_FALSE(chained.isReady());
  drainMicrotasks();
  EXPECT_EQ(chained.value(), "8");
  EXPECT_TRUE(voided.hasValue());
  EXPECT_EQ(completion, "8");

  // The failure skips v + 1, because reading the source value rethrows it into the next future.
  // catchError then puts -1 in its place.
  auto recovered = makeFailed<int>(ParseError("x")).then([](int v) { return v + 1; }).catchError([](std::exception_ptr e) {
    return textOf(e) == "x" ? -1 : -2;
  });
  // A success bypasses the handler, so the result stays 3 and not 0.
  auto passedThrough = makeReady(3).catchError([](std::exception_ptr) { return 0; });
  auto thrownInThen = makeReady(1).then([](int) -> int { throw ParseError("in then"); });
  drainMicrotasks();
  EXPECT_EQ(recovered.value(), -1);
  EXPECT_EQ(passedThrough.value(), 3);
  EXPECT_THROW(thrownInThen.value(), ParseError);
}

TEST_F(FutureTest, CallbacksOnACompleteFutureStillRunAsMicrotasks) {
  bool ran = false;
  // The temporary future is gone after this statement; the queued microtask keeps the state alive
  // until the callback has run.
  makeReady(1).onComplete([&](const Future<int>&) { ran = true; });
  EXPECT_FALSE(ran);
  drainMicrotasks();
  EXPECT_TRUE(ran);
}

TEST_F(FutureTest, FirstCompletionWinsAndValueOfPendingFutureIsAnError) {
  Completer<int> c;
  EXPECT_THROW(c.future().value(), std::logic_error);
  EXPECT_TRUE(c.complete(1));
  // A late completion changes nothing and says so by returning false. The error on the next line
  // is dropped the same way, and the value stays 1.
  EXPECT_FALSE(c.complete(2));
  EXPECT_FALSE(c.completeError(ParseError("late")));
  EXPECT_EQ(c.future().value(), 1);
  EXPECT_THROW(Future<int>().isReady(), std::logic_error);
}

TEST_F(FutureTest, MoveOnlyValueMovesToASingleAwaiter) {
  Completer<std::unique_ptr<int>> source;
  auto body = [](Future<std::unique_ptr<int>> in) -> Future<int> {
    // Moving the future into the awaiter leaves no second holder in this frame. A plain co_await
    // in would keep one, and a move-only value could not be taken out.
    auto p = co_await std::move(in);
    co_return *p;
  };
  auto result = body(source.future());
  source.complete(std::make_unique<int>(5));
  // Release the completer's own hold, as producers do once they are done.
  source = Completer<std::unique_ptr<int>>();
  // The awaiter resumes only here, after the completer let go. With its hold still in place the
  // use count would not be 1 and take() would throw std::logic_error.
  drainMicrotasks();
  EXPECT_EQ(result.value(), 5);
}

TEST_F(FutureTest, DroppedCompleterFailsItsAwaitersWithBrokenPromise) {
  std::optional<Completer<int>> source(std::in_place);
  auto body = [](Future<int> in) -> Future<std::string> {
    try {
      co_await in;
    } catch (const BrokenPromiseError&) {
      co_return "broken";
    }
    co_return "value";
  };
  auto result = body(source->future());
  // This drops the last completer while the coroutine still holds the pending state, so the state
  // is failed with BrokenPromiseError instead of waiting forever.
  source.reset();
  drainMicrotasks();
  EXPECT_EQ(result.value(), "broken");
  EXPECT_TRUE(uncaught_.empty());
}

Future<int> holdsLocal(Future<int> in, std::weak_ptr<int>& seen) {
  auto local = std::make_shared<int>(1);
  // The weak pointer watches the local without keeping it alive, so it expires exactly when the
  // frame lets go of it. It is written before the first suspension, while the caller's reference
  // is certainly valid.
  seen = local;
  co_return co_await in + *local;
}
Future<int> nested(Future<int> in, std::weak_ptr<int>& inner, std::weak_ptr<int>& outer) {
  auto local = std::make_shared<int>(2);
  outer = local;
  co_return co_await holdsLocal(std::move(in), inner) + *local;
}

// A frame that is never freed keeps its locals alive; one freed too early would be caught by
// the sanitizer build on resumption.
TEST_F(FutureTest, CoroutineFramesAreFreedWhenTheyFinishOrAreAbandoned) {
  std::weak_ptr<int> inner, outer;
  {
    Completer<int> source;
    auto result = nested(source.future(), inner, outer);
    EXPECT_FALSE(inner.expired());
    source.complete(10);
    drainMicrotasks();
    // 10 from the source, plus 1 in holdsLocal, plus 2 in nested.
    EXPECT_EQ(result.value(), 13);
  }
  EXPECT_TRUE(inner.expired());
  EXPECT_TRUE(outer.expired());

  auto abandoned = std::make_unique<Completer<int>>();
  // Both weak pointers now watch the locals of this second pair of frames. The broken promise
  // unwinds the inner frame first and then the outer, so both expire although no value ever came.
  auto result = nested(abandoned->future(), inner, outer);
  abandoned.reset();
  drainMicrotasks();
  EXPECT_THROW(result.value(), BrokenPromiseError);
  EXPECT_TRUE(inner.expired());
  EXPECT_TRUE(outer.expired());
}

TEST_F(FutureTest, FailureNobodyObservesReachesTheHandler) {
  // Dropped unobserved.
  { auto f = makeFailed<int>(ParseError("dropped")); }
  ASSERT_EQ(uncaught_.size(), 1u);
  EXPECT_EQ(textOf(uncaught_[0]), "dropped");

  // Detached before it fails: reported as it fails, once.
  Completer<void> gate;
  // The future is dropped at once, but the suspended coroutine's promise still holds the state, so
  // the failure has somewhere to land and is reported from there.
  failingStep(gate.future()).detach();
  gate.complete();
  drainMicrotasks();
  ASSERT_EQ(uncaught_.size(), 2u);
  EXPECT_EQ(textOf(uncaught_[1]), "bad body");

  // Observed (awaited or inspected): not reported.
  { auto f = makeFailed<int>(ParseError("seen")); (void)f.error(); }
  // error() marks the failure as observed, so the count stays at 2 when the future goes away.
  EXPECT_EQ(uncaught_.size(), 2u);
}

TEST_F(FutureTest, SpawnKeepsTheLambdaCapturesAliveAcrossSuspensions) {
  Completer<void> gate;
  std::string out;
  {
    auto text = std::make_shared<std::string>("captured");
    // The captures live in the lambda object, not in the coroutine frame, and this temporary ends
    // with the statement. spawn() has to keep the lambda until the body finishes, or *text would
    // read freed memory.
    spawn([text, gate = gate.future(), &out]() -> Future<void> {
      co_await gate;
      out = *text;  // reads a capture after the lambda object itself was given away
    });
  }
  gate.complete();
  drainMicrotasks();
  EXPECT_EQ(out, "captured");

  spawn([]() -> Future<void> {
    co_await yieldNow();
    throw ParseError("spawned");
  });
  drainMicrotasks();
  ASSERT_EQ(uncaught_.size(), 1u);
  EXPECT_EQ(textOf(uncaught_[0]), "spawned");
}

TEST_F(FutureTest, WhenAllWaitsForEveryFutureAndKeepsOrder) {
  Completer<int> a, b, c;
  // Results follow the position of the inputs, not the order of completion: c, a, b complete in
  // turn and the value is still {1, 2, 3}.
  auto all = whenAll(std::vector<Future<int>>{a.future(), b.future(), c.future()});
  c.complete(3);
  a.complete(1);
  drainMicrotasks();
  EXPECT_FALSE(all.isReady());
  b.complete(2);
  drainMicrotasks();
  EXPECT_EQ(all.value(), (std::vector<int>{1, 2, 3}));

  // With nothing to wait for, no completion would ever arrive to finish the result, so it has to
  // be ready at once.
  EXPECT_TRUE(whenAll(std::vector<Future<int>>{}).isReady());
  EXPECT_TRUE(whenAll(std::vector<Future<void>>{}).isReady());

  auto tuple = whenAll(makeReady(1), makeReady(std::string("two")));
  drainMicrotasks();
  EXPECT_EQ(tuple.value(), std::make_tuple(1, std::string("two")));
}

TEST_F(FutureTest, WhenAllReportsTheFirstFailureOnlyAfterAllSettled) {
  Completer<void> a, b, c;
  auto all = whenAll(std::vector<Future<void>>{a.future(), b.future(), c.future()});
  b.completeError(ParseError("first"));
  // Draining between the two failures fixes which is first. It goes by time and not by position,
  // so b wins over a.
  drainMicrotasks();
  a.completeError(ParseError("second"));
  drainMicrotasks();
  EXPECT_FALSE(all.isReady()) << "c is still running";
  c.complete();
  drainMicrotasks();
  ASSERT_TRUE(all.hasError());
  EXPECT_EQ(textOf(all.error()), "first");
  // The second failure is not the one returned, but it counts as observed and so is not reported
  // either.
  EXPECT_TRUE(uncaught_.empty());
}

TEST_F(FutureTest, MicrotasksRunInOrderIncludingOnesTheyQueue) {
  std::vector<int> order;
  scheduleMicrotask([&] {
    order.push_back(1);
    scheduleMicrotask([&] { order.push_back(3); });
  });
  scheduleMicrotask([&] { order.push_back(2); });
  // This runs before the task that pushes 3, which was queued from inside the first one. Seeing 3
  // in the result therefore shows that a throw does not stop the queue.
  scheduleMicrotask([] { throw ParseError("microtask"); });
  drainMicrotasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(uncaught_.size(), 1u);
}

TEST_F(FutureTest, GuardedKeepsExceptionsOutOfCFrames) {
  auto handler = guarded([](int x) -> bool {
    if (x < 0) throw ParseError("negative");
    return true;
  });
  EXPECT_TRUE(handler(1));
  // A throw becomes a false return value plus one report, since C code cannot unwind an exception.
  EXPECT_FALSE(handler(-1));
  ASSERT_EQ(uncaught_.size(), 1u);

  // Through a real signal: the emission completes and later handlers still run.
  sigc::signal<void(int)> changed;
  int later = 0;
  changed.connect(guarded([](int) { throw ParseError("handler"); }));
  changed.connect([&](int v) { later = v; });
  // The throwing handler was connected first, so later becomes 9 only if the emission survives it.
  changed.emit(9);
  EXPECT_EQ(later, 9);
  EXPECT_EQ(uncaught_.size(), 2u);
}

}  // namespace
}  // namespace qv::async
