// Cost of telling a notifier's change to N listeners, in nanoseconds per change and per
// listener told: plain listeners, listeners of a selected part that did not change, and
// dependent providers that each rebuild and tell one listener.

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/async/microtask.h"
#include "platform/state/state.h"

#if QV_HAVE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace {

namespace state = qv::state;

// Measures how the cost of one state change grows with the number of its listeners. A FanOut
// subscribes n listeners of one Fan kind to readingProvider, directly, through a selection or
// through scaledFamily, and each step() publishes a new Reading through the notifier. Listeners
// add what they receive to a shared sum, which is read after timing so the work has a visible
// result. The same FanOut is driven by Google Benchmark when it is available, otherwise by a plain
// timed loop.
struct Reading {
  long long value = 0;
  int unit = 0;
  bool operator==(const Reading&) const = default;
};

const auto readingProvider = state::stateProvider([](state::Ref&) { return Reading{}; });
// Each factor names a provider of its own, and watch() makes it depend on the reading: value 5
// with factor 3 gives 15.
const auto scaledFamily = state::providerFamily<int>(
    [](state::Ref& ref, const int& factor) { return ref.watch(readingProvider).value * factor; });

enum class Fan { listeners, unchangedSelection, dependents };

// One container with `n` listeners of the given kind; step() publishes one change.
class FanOut {
 public:
  FanOut(Fan kind, int n) {
    notifier_ = container_.read(readingProvider.notifier());
    for (int i = 0; i < n; ++i) {
      switch (kind) {
        case Fan::listeners:
          subs_.push_back(container_.listen(readingProvider, [this](const Reading& r) { sink_ += r.value; }));
          break;
        case Fan::unchangedSelection:
          // step() leaves unit at 0, so the selected part stays equal while the reading around it
          // changes.
          subs_.push_back(container_.listen(readingProvider.select([](const Reading& r) { return r.unit; }),
                                            [this](const int& unit) { sink_ += unit; }));
          break;
        case Fan::dependents:
          // Factors run from 1 to n, giving each listener a separate provider. Factor 0 would
          // yield 0 for every reading and so never show a change.
          subs_.push_back(container_.listen(scaledFamily(i + 1), [this](const long long& v) { sink_ += v; }));
          break;
      }
    }
  }
  // The increment comes first, so the first published value is 1 and already differs from the
  // initial 0.
  void step() { notifier_->setState(Reading{++value_, 0}); }
  long long sink() const { return sink_; }

 private:
  // Declared first and so destroyed last, after the subscriptions and the notifier. The callbacks
  // hold this, so a FanOut has to stay where it was constructed.
  state::ProviderContainer container_;
  std::shared_ptr<state::StateController<Reading>> notifier_;
  std::vector<qv::async::Subscription> subs_;
  long long value_ = 0;
  long long sink_ = 0;
};

const char* nameOf(Fan kind) {
  switch (kind) {
    case Fan::listeners:
      return "listeners";
    case Fan::unchangedSelection:
      return "select, part unchanged";
    case Fan::dependents:
      return "dependent providers";
  }
  return "";
}

}  // namespace

#if QV_HAVE_BENCHMARK

void notifyFanOut(benchmark::State& s) {
  const auto kind = static_cast<Fan>(s.range(0));
  const int n = static_cast<int>(s.range(1));
  FanOut fan(kind, n);
  for (auto _ : s) fan.step();
  benchmark::DoNotOptimize(fan.sink());
  s.SetLabel(nameOf(kind));
  // Inverted rate: seconds per listener told. 1,000 iterations with n = 10 in 1 ms give 100 ns.
  s.counters["ns/listener"] =
      benchmark::Counter(static_cast<double>(s.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Runs what is still queued outside the timed loop, while fan still exists.
  qv::async::drainMicrotasks();
}
BENCHMARK(notifyFanOut)
    ->ArgsProduct({{static_cast<long>(Fan::listeners), static_cast<long>(Fan::unchangedSelection),
                    static_cast<long>(Fan::dependents)},
                   {1, 10, 100, 1000}})
    ->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();

#else

int main() {
  for (const Fan kind : {Fan::listeners, Fan::unchangedSelection, Fan::dependents}) {
    for (const int n : {1, 10, 100, 1000}) {
      FanOut fan(kind, n);
      // Keeps rounds times n at 2,000,000 for each size: 2,000 rounds for n = 1000.
      const int rounds = 2'000'000 / n;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < rounds; ++i) fan.step();
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-24s N=%-5d %10.1f ns/change %8.1f ns/listener\n", nameOf(kind), n, ns / rounds,
                  ns / rounds / n);
      // The sum never goes below 0, so this prints nothing; the test only keeps the sum in use.
      if (fan.sink() == -1) std::printf("\n");
    }
  }
  qv::async::drainMicrotasks();
  return 0;
}

#endif
