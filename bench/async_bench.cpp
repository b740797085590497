// Costs of the async runtime's hot paths, in nanoseconds per operation.

#include <chrono>
#include <cstdio>

#include "platform/async/async.h"

#if QV_HAVE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace {

using qv::async::Completer;
using qv::async::Future;

Future<int> leaf(int v) { co_return v + 1; }
// The inner future is held in a local before it is awaited; outer(4) awaits leaf's 5 and returns
// it.
Future<int> outer(int v) {
  auto inner = leaf(v);
  co_return co_await inner;
}

// Taking the future by value keeps it in the coroutine's own frame, where it stays alive across
// the suspension.
Future<int> awaitPending(Future<int> in) { co_return co_await in; }

// A coroutine awaiting a coroutine that completes at once: two frames, two states, no suspension.
int readyChain(int i) { return outer(i).value(); }

// A real suspension: await a pending future, complete it, resume through the microtask queue.
int suspendAndResume(int i) {
  Completer<int> c;
  auto f = awaitPending(c.future());
  c.complete(i);
  // Completing c does not itself carry the coroutine to its end; this drain does, so f is read
  // only after it.
  qv::async::drainMicrotasks();
  return f.value();
}

int microtask(int i) {
  static int sink = 0;
  qv::async::scheduleMicrotask([i] { sink += i; });
  qv::async::drainMicrotasks();
  return sink;
}

int streamEvent(int i) {
  // The statics are set up on the first call, so later calls pay for one add and one drain. They
  // are destroyed in reverse order, the subscription before the controller.
  static auto controller = qv::async::StreamController<int>::broadcast();
  static int sink = 0;
  static auto subscription = controller.stream().listen([](const int& v) { sink += v; });
  controller.add(i);
  qv::async::drainMicrotasks();
  return sink;
}

}  // namespace

#if QV_HAVE_BENCHMARK

// With the operation as a template argument, the call target is fixed at compile time and no
// function pointer is timed.
template <int (*Op)(int)>
void run(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Op(++i));
}
BENCHMARK(run<readyChain>)->Name("future create + await (completed)");
BENCHMARK(run<suspendAndResume>)->Name("future await pending + complete + resume");
BENCHMARK(run<microtask>)->Name("microtask schedule + drain");
BENCHMARK(run<streamEvent>)->Name("stream add + deliver to one listener");
BENCHMARK_MAIN();

#else

template <int (*Op)(int)>
void timeOp(const char* name) {
  constexpr int kRounds = 1'000'000;
  // Volatile makes every result count as used, so the loop cannot be dropped.
  volatile int sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) sink = sink + Op(i);
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // A mean over all rounds, first-call setup included: 50,000,000 ns in total prints as 50.0.
  std::printf("%-45s %8.1f ns/op\n", name, ns / kRounds);
}

int main() {
  timeOp<readyChain>("future create + await (completed)");
  timeOp<suspendAndResume>("future await pending + complete + resume");
  timeOp<microtask>("microtask schedule + drain");
  timeOp<streamEvent>("stream add + deliver to one listener");
  return 0;
}

#endif
