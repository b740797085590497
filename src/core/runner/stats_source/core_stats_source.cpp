/*
 * Reads the core's outbound counters and turns them into samples, over gRPC at first and through a
 * statsquery child process once the session has switched. sample() wraps readCounters() with
 * in-flight bookkeeping, failure marks and rates, while probeLiveness() queries the paths itself
 * and can flip the same usingStatsquery_ flag in either direction. statsStream() sets up a shared
 * StreamRun, and its loop runStatsStream() takes a sample, delivers it and waits out a period.
 * Apart from the grace after a cancel, the loop waits on one CoreStatsCancelToken, so a finished
 * reading, a timer, a resume or an unsubscribe all wake it alike and it re-checks its conditions
 * each time.
 */
#include "core/runner/stats_source/core_stats_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include "platform/async/errors.h"
#include "core/runner/stats/outbound_totals.h"
#include "core/runner/stats/stats_failure.h"
#include "platform/async/launch.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTag = "core-xray";
constexpr auto kGrpcPeriod = 1s;
// Each statsquery reading starts a child process, so this path is polled at half the rate.
constexpr auto kStatsqueryPeriod = 2s;
// How long a cancelled stream still waits for the reading in flight before it leaves it behind.
constexpr auto kCancelGrace = 200ms;
// Counts failures in a row, not in total. The third one ends the stream undelivered, so a
// subscriber sees at most two empty values in succession.
constexpr int kGiveUpAfter = 3;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

}  // namespace

std::size_t StatsFailureMark::hash() const { return hashFields<StatsFailureMark>(at, failureClass); }
std::string StatsFailureMark::toString() const {
  return DataString("StatsFailureMark").field("at", at).field("failureClass", failureClass).str();
}

// --- CoreStatsCancelToken ---

void CoreStatsCancelToken::cancel() {
  // The flag is set before the wake, so whoever resumes already sees the cancellation.
  cancelled_ = true;
  wake();
}

void CoreStatsCancelToken::wake() {
  // A wake with nobody waiting is not remembered, so callers must test their condition right
  // before each installWaiter().
  if (!waiter_) return;
  // The completer leaves the slot before it completes. If a continuation runs inside complete()
  // and installs its next waiter, that new waiter is not wiped by the reset.
  auto waiter = std::move(*waiter_);
  waiter_.reset();
  waiter.complete();
}

async::Future<void> CoreStatsCancelToken::installWaiter() {
  if (cancelled_) return async::makeReady();
  // Completes a waiter that is being replaced, so its holder is not left pending forever.
  wake();
  waiter_.emplace();
  return waiter_->future();
}

// --- CoreStatsSource ---

CoreStatsSource::CoreStatsSource(CoreApiAddress address, std::optional<std::filesystem::path> executable,
                                 CoreStatsSourceOptions options)
    : address_(std::move(address)),
      executable_(std::move(executable)),
      clock_(options.clock ? options.clock : &async::currentClock()),
      processRunner_(std::move(options.processRunner)),
      grpcMethodPath_(std::move(options.grpcMethodPath)),
      rates_(*clock_) {}

CoreStatsSource::~CoreStatsSource() = default;

StatsGrpcClient& CoreStatsSource::ensureGrpcClient() {
  if (!grpcClient_) grpcClient_ = std::make_unique<StatsGrpcClient>(address_, grpcMethodPath_, *clock_);
  return *grpcClient_;
}

async::Future<std::string> CoreStatsSource::statsquery() {
  return runStatsquery(executable_, address_, processRunner_);
}

async::Future<OutboundTotals> CoreStatsSource::readCounters() {
  // The coroutine may outlive its caller's hold on the source.
  auto keep = weak_from_this().lock();
  auto reading = readCountersImpl();
  auto totals = co_await reading;
  co_return totals;
}

// Holds no reference to the source itself: readCounters() keeps it alive across the awaits here.
async::Future<OutboundTotals> CoreStatsSource::readCountersImpl() {
  // On the fallback, readings no longer try gRPC; only probeLiveness() leads back to it. A
  // statsquery failure here passes to the caller and leaves grpcFailures_ alone.
  if (usingStatsquery_) {
    auto running = statsquery();
    auto output = co_await running;
    co_return parseStatsqueryOutput(output);
  }

  // Kept outside the handler because co_await is not allowed in a catch block, and the fallback
  // below has to await.
  std::exception_ptr grpcError;
  try {
    auto query = ensureGrpcClient().queryStatsWithRetry();
    auto counters = co_await query;
    grpcAnswered_ = true;
    grpcFailures_ = 0;
    co_return sumOutboundTraffic(counters);
  } catch (...) {
    grpcError = std::current_exception();
  }

  // Counts failed readings, not failed probes, and any gRPC answer sets it back to 0. The first
  // failure makes it 1 and is rethrown below; the second makes it 2, the earliest point at which
  // statsquery is tried.
  ++grpcFailures_;
  // The fallback is probed once, early in a session whose gRPC never answered: a core that
  // answered once and then stopped is a wedged core, not one without a working gRPC server.
  const bool probeFallback = executable_ && std::holds_alternative<CoreApiTcpAddress>(address_) && !grpcAnswered_ &&
                             !statsqueryTried_ && grpcFailures_ >= 2;
  if (!probeFallback) std::rethrow_exception(grpcError);

  // Set before the attempt, so a statsquery that fails is not tried again by later readings.
  statsqueryTried_ = true;
  OutboundTotals fallbackTotals;
  bool fallbackAnswered = false;
  try {
    auto running = statsquery();
    auto output = co_await running;
    fallbackTotals = parseStatsqueryOutput(output);
    fallbackAnswered = true;
  } catch (...) {
    noteDropped(kTag, "read the stats through statsquery", std::current_exception());
  }
  // The reading reports why gRPC failed; the fallback's own failure says nothing new.
  if (!fallbackAnswered) std::rethrow_exception(grpcError);

  // gRPC gets another chance before the session switches. If it answers now, its counters are
  // returned and the statsquery totals discarded; if not, the totals already in hand become this
  // reading without a second child process.
  try {
    auto query = ensureGrpcClient().queryStatsWithRetry();
    auto counters = co_await query;
    grpcAnswered_ = true;
    grpcFailures_ = 0;
    co_return sumOutboundTraffic(counters);
  } catch (...) {
    noteDropped(kTag, "query the stats over gRPC before taking the fallback", std::current_exception());
  }
  usingStatsquery_ = true;
  appLogWrite(kTag,
              "native gRPC stats path failed (" + async::errorMessage(grpcError) +
                  ") but `xray api statsquery` answers — falling back to child-process polling for this session. "
                  "Please report this: the fallback exists for exactly this case and we want to know it fired.",
              AppLogLevel::warning);
  co_return fallbackTotals;
}

async::Future<TrafficSample> CoreStatsSource::sample(std::optional<std::string> label) {
  auto keep = weak_from_this().lock();
  const auto started = clock_->monotonicNow();
  inFlightSince_.push_back(started);
  std::exception_ptr failure;
  OutboundTotals totals;
  try {
    auto reading = readCounters();
    totals = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  // Readings can overlap and finish in any order, so the entry is looked up by its start time.
  // Entries with equal times are interchangeable, and one is removed per reading.
  if (auto it = std::find(inFlightSince_.begin(), inFlightSince_.end(), started); it != inFlightSince_.end()) {
    inFlightSince_.erase(it);
  }
  // A failed reading never reaches rates_, so the next good one is measured against the last good
  // one. lastFailure_ stays set after later successes.
  if (failure) {
    lastFailure_ = StatsFailureMark{clock_->now(), classifyStatsFailure(failure)};
    std::rethrow_exception(failure);
  }
  co_return rates_.sample(totals, std::move(label));
}

async::Future<bool> CoreStatsSource::probeLiveness() {
  auto keep = weak_from_this().lock();
  std::exception_ptr grpcError;
  try {
    auto query = ensureGrpcClient().queryStatsWithRetry();
    co_await query;
  } catch (...) {
    grpcError = std::current_exception();
  }
  if (!grpcError) {
    // This also stops later failed readings from trying statsquery on their own; after that only a
    // probe can move the session there.
    grpcAnswered_ = true;
    grpcFailures_ = 0;
    // Forgetting the key after a successful probe lets the same cause be logged again if it comes
    // back.
    lastProbeFailureKey_.reset();
    if (usingStatsquery_) {
      usingStatsquery_ = false;
      appLogWrite(kTag,
                  "liveness probe: the native gRPC stats path answers again — returning this session to in-process "
                  "polling",
                  AppLogLevel::info);
    }
    co_return true;
  }

  // statsquery needs both an executable and a TCP address. Without them the null error tells
  // logProbeFailure() that this path was not tried.
  if (!executable_ || !std::holds_alternative<CoreApiTcpAddress>(address_)) {
    logProbeFailure(grpcError, nullptr);
    co_return false;
  }

  std::exception_ptr statsqueryError;
  try {
    auto running = statsquery();
    // The output is not parsed: a run that ends without throwing counts as an answer.
    co_await running;
  } catch (...) {
    statsqueryError = std::current_exception();
  }
  if (!statsqueryError) {
    lastProbeFailureKey_.reset();
    if (!usingStatsquery_) {
      usingStatsquery_ = true;
      appLogWrite(kTag,
                  "liveness probe: gRPC is not answering but `xray api statsquery` is — continuing this session on "
                  "child-process polling",
                  AppLogLevel::warning);
    }
    co_return true;
  }
  logProbeFailure(grpcError, statsqueryError);
  co_return false;
}

void CoreStatsSource::logProbeFailure(const std::exception_ptr& grpcError, const std::exception_ptr& statsqueryError) {
  const auto grpcClass = classifyStatsFailure(grpcError);
  const std::optional<std::string> statsqueryClass =
      statsqueryError ? std::optional<std::string>(classifyStatsFailure(statsqueryError)) : std::nullopt;
  lastFailure_ = StatsFailureMark{clock_->now(), statsqueryClass ? *statsqueryClass : grpcClass};
  // The same cause, probe after probe, is logged once.
  auto key = grpcClass + "|" + statsqueryClass.value_or("null");
  // A refused gRPC with statsquery exiting 3 gives "refused|statsquery exit 3", and without an
  // executable "refused|null". lastFailure_ was updated above, so its time moves on even when the
  // log line is skipped.
  if (key == lastProbeFailureKey_) return;
  lastProbeFailureKey_ = std::move(key);
  appLogWrite(kTag,
              "liveness probe: no answer — gRPC: " + grpcClass + " (" + async::errorMessage(grpcError) + "); statsquery: " +
                  (statsqueryClass ? *statsqueryClass + " (" + async::errorMessage(statsqueryError) + ")"
                                   : std::string("not available here")),
              AppLogLevel::warning);
}

void CoreStatsSource::cancel() {
  // Reaches the stream made last, as statsStream() replaces the token each time.
  if (cancelToken_) cancelToken_->cancel();
}

void CoreStatsSource::close() {
  // Starts the close without waiting for it. The client object stays, so a later query uses it
  // again.
  if (grpcClient_) async::spawn(grpcClient_->close());
}

void CoreStatsSource::clearLastSampleTime() { rates_.forgetLastReading(); }

std::shared_ptr<CoreStatsSource> newCoreStatsSource(CoreApiAddress address, std::optional<std::string> executable,
                                                    CoreStatsSourceOptions options) {
  std::optional<std::filesystem::path> path;
  // An empty path counts as no executable, which turns the fallback off.
  if (executable && !executable->empty()) path = std::filesystem::path(*executable);
  return std::make_shared<CoreStatsSource>(std::move(address), std::move(path), std::move(options));
}

// --- the statistics stream ---

namespace {

using StatsValue = std::optional<TrafficSample>;

// State shared by the loop and the controller's hooks; it must outlive both the statsStream() call
// and each suspension of the loop.
struct StreamRun {
  std::shared_ptr<CoreStatsSource> source;
  std::optional<std::string> label;
  async::StreamController<StatsValue> controller;
  std::shared_ptr<CoreStatsCancelToken> token;
  bool subscriberGone = false;
};

bool subscriberHolds(const StreamRun& run) {
  return !run.subscriberGone && !run.token->cancelled();
}

async::Future<void> runStatsStream(std::shared_ptr<StreamRun> run) {
  // These references stay valid across the awaits because the coroutine's own run argument owns
  // what they point to.
  auto& source = *run->source;
  auto& token = *run->token;
  auto& clock = source.clock();
  int failures = 0;
  std::vector<std::string> classes;
  std::exception_ptr loopError;
  try {
    while (!token.cancelled() && !run->subscriberGone) {
      auto reading = source.sample(run->label);
      reading.onComplete([weakToken = std::weak_ptr<CoreStatsCancelToken>(run->token)](const auto&) {
        if (auto t = weakToken.lock()) t->wake();
      });
      // Other wake-ups (a resume, the subscriber leaving) are no reason to stop waiting here.
      while (!token.cancelled() && !reading.isReady()) {
        auto woken = token.installWaiter();
        co_await woken;
      }

      if (token.cancelled()) {
        if (!reading.isReady()) {
          try {
            auto grace = async::timeout(reading.asVoid(), kCancelGrace, clock);
            co_await grace;
          } catch (...) {
            // Failed or past its grace: told apart below by whether the reading is in.
          }
        }
        if (!reading.isReady()) {
          // The reading hangs on a connection nobody will use again: drop it when it returns.
          reading.onComplete([source = run->source](const async::Future<TrafficSample>& done) {
            (void)done.error();
            // The hanging query may have opened a new connection for its retry after the loop's
            // own close, so the source is closed again once that reading settles.
            source->close();
          });
        } else {
          (void)reading.error();
        }
        // A reading that arrives within the grace is not delivered either.
        break;
      }

      if (auto error = reading.error()) {
        ++failures;
        // Holds one class per failure counted in failures; both are cleared together, so the log
        // lists as many as it counts.
        classes.push_back(classifyStatsFailure(error));
        if (failures >= kGiveUpAfter) {
          appLogWrite(kTag,
                      fmt::format("stats poll gave up after {} failed polls in a row ({}); last: {}", failures,
                                  joined(classes), async::errorMessage(error)),
                      AppLogLevel::warning);
          break;
        }
        if (run->subscriberGone) break;
        run->controller.add(std::nullopt);
      } else {
        if (run->subscriberGone) break;
        run->controller.add(reading.value());
        classes.clear();
        failures = 0;
      }
      if (run->subscriberGone) break;

      // A paused subscriber halts the sampling instead of piling readings up.
      while (subscriberHolds(*run) && run->controller.isPaused() && run->controller.hasListener()) {
        // No timer runs during a pause. The period starts after the resume, so the next reading
        // comes a full period later.
        auto woken = token.installWaiter();
        co_await woken;
      }

      // Asked anew each round, since a reading or a probe may have switched the path. The wait
      // starts after delivery and grows with failures in a row: on gRPC 1 s after a good reading,
      // 2 s after one failure, 3 s after two.
      const auto period = source.usingStatsquery() ? kStatsqueryPeriod : kGrpcPeriod;
      // A wake does not say what caused it, so the timer sets its own flag and the wait below goes
      // on until it sees it.
      auto elapsed = std::make_shared<bool>(false);
      auto timer = async::Timer::oneShot(
          period * (failures + 1),
          [elapsed, weakToken = std::weak_ptr<CoreStatsCancelToken>(run->token)] {
            *elapsed = true;
            if (auto t = weakToken.lock()) t->wake();
          },
          clock);
      while (subscriberHolds(*run) && !*elapsed) {
        auto woken = token.installWaiter();
        co_await woken;
      }
      // Needed when a cancel or an unsubscribe ended the wait early; the timer would otherwise
      // stay pending.
      timer.cancel();
      if (run->subscriberGone) break;
    }
  } catch (...) {
    loopError = std::current_exception();
  }
  source.close();
  // The run owns the controller, whose listen hook owns the run. Clearing the hooks breaks that
  // cycle, while this coroutine's argument still holds the run for the lines below.
  run->controller.setOnListen({});
  run->controller.setOnCancel({});
  run->controller.setOnResume({});
  // Giving up after failed readings is no error: the stream then simply closes.
  if (loopError) run->controller.addError(loopError);
  run->controller.close();
}

}  // namespace

async::Stream<std::optional<TrafficSample>> statsStream(std::shared_ptr<CoreStatsSource> source,
                                                        std::optional<std::string> label) {
  auto run = std::make_shared<StreamRun>();
  run->source = std::move(source);
  run->label = std::move(label);
  run->token = std::make_shared<CoreStatsCancelToken>();
  auto stream = run->controller.stream();
  std::weak_ptr<StreamRun> weak = run;
  run->source->cancelToken_ = run->token;
  // The run is held by its own listen hook until the loop ends and drops the hooks. The loop
  // starts outside the hook, as it replaces the hook when it ends.
  run->controller.setOnListen([run] {
    async::scheduleMicrotask([run] { async::spawn(runStatsStream(run)); });
  });
  run->controller.setOnCancel([weak] {
    if (auto r = weak.lock()) {
      // Leaving does not cancel the token. A reading in flight is waited for in full, without the
      // short grace, and the loop then ends.
      r->subscriberGone = true;
      r->token->wake();
    }
  });
  run->controller.setOnResume([weak] {
    if (auto r = weak.lock()) r->token->wake();
  });
  return stream;
}

}  // namespace qv
