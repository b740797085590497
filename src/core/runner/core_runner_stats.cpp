// The statistics of a running session: the subscription to the source's stream, the zero and
// unavailable readings, the wedged-core check when the stream ends, admission without
// statistics and the helper watch that stands in for them under the helper service.

#include <fmt/format.h>

#include "core/runner/core_runner.h"
#include "core/runner/helper_core_status.h"
#include "core/runner/runner_text.h"
#include "core/runner/tunnel/plan_views.h"
#include "platform/async/launch.h"
#include "platform/async/timer.h"
#include "shell/log/app_log.h"

namespace qv {

using namespace std::chrono_literals;

namespace {
// Passes traffic readings from the statistics source to the app and decides what a silent source
// says about the core. attachStatsStream feeds onStatsValue, which keeps the best reading and
// publishes each value. When the stream of a connected session ends, checkWedgedCore probes the
// core, then either attaches again or tears down and reports a death. admitWithoutStats connects a
// session whose API never answered and sets statsSilentSinceStart_, which keeps continued silence
// from being read as a dead core. Under the helper, a periodic watch then looks for the core's
// exit instead.
constexpr auto kReattachWindow = 600s;
constexpr int kReattachBudget = 3;
constexpr auto kHelperWatchPeriod = 10s;
}  // namespace

// With hooks, a reading clears statsSilentSinceStart_ and the end of the stream starts the
// wedged-core check. The callbacks hold the runner weakly, so a running stream does not keep it
// alive.
void CoreRunner::attachStatsStream(std::shared_ptr<CoreStatsSource> source, bool withHooks) {
  if (!source) return;
  std::weak_ptr<CoreRunner> weak = weak_from_this();
  // Seeded from the last reading so that a stream attached again in mid-session treats its first
  // miss like one after good readings. Both values are shared because the callback outlives this
  // call.
  auto hadSample = std::make_shared<bool>(lastSample_.has_value());
  auto missCount = std::make_shared<int>(0);
  auto stream = statsStream(source, location_);
  statsSubscription_ = stream.listen(
      [weak, hadSample, missCount, withHooks](const std::optional<TrafficSample>& value) {
        if (auto s = weak.lock()) s->onStatsValue(value, *hadSample, *missCount, withHooks);
      },
      [](std::exception_ptr error) {
        appLogWrite(kRunnerTag, "stats stream error: " + runnerFailureText(error), AppLogLevel::warning);
      },
      [weak, withHooks] {
        auto s = weak.lock();
        if (!s || !withHooks) return;
        // Without a child process or a helper-managed core there is nothing whose health could be
        // checked.
        if (s->status_.status == ConnectionStatus::connected && (s->process_ || s->helperManaged_)) {
          async::spawn(s->checkWedgedCore());
        }
      });
}

void CoreRunner::onStatsValue(const std::optional<TrafficSample>& value, bool& hadSample, int& missCount,
                              bool withHooks) {
  if (!value) {
    // After a good reading, two misses in a row pass true and then false to zeroTrafficSample, and
    // the next reading resets the count. A miss before the first reading passes false.
    ++missCount;
    // The first miss after good readings shows no traffic; later ones show no reading.
    if (!sampleStream_.isClosed()) sampleStream_.add(zeroTrafficSample(hadSample && missCount == 1));
    return;
  }
  hadSample = true;
  missCount = 0;
  if (withHooks) statsSilentSinceStart_ = false;
  // A core that counts from zero again does not replace the session's best reading.
  if (!lastSample_ || value->upTotal + value->downTotal >= lastSample_->upTotal + lastSample_->downTotal) {
    // If 500 bytes were counted and a restarted counter gives 20, lastSample_ stays at 500 while
    // the stream still receives 20. An equal total is stored too, so lastSampleAt_ moves on during
    // idle times.
    lastSample_ = *value;
    lastSampleAt_ = async::currentClock().now();
  }
  observer().publishLegVerdicts(value->perTag, async::currentClock().monotonicNow());
  if (!sampleStream_.isClosed()) sampleStream_.add(*value);
}

// Each member is emptied before its object is cancelled or closed, so code triggered by those
// calls already finds it gone. The change of statsSource_ also makes a waiting checkWedgedCore or
// helper watch give up.
async::Future<void> CoreRunner::stopStatsStream() {
  auto self = shared_from_this();
  ++statsGeneration_;
  if (statsSubscription_) {
    auto subscription = std::move(*statsSubscription_);
    statsSubscription_.reset();
    subscription.cancel();
  }
  auto source = std::move(statsSource_);
  statsSource_.reset();
  if (source) {
    source->cancel();
    source->close();
  }
  // Cleared so that the totals of the next session are not measured against this one's.
  lastSample_.reset();
  lastSampleAt_.reset();
  co_return;
}

// Separates a stream that merely broke from a core that no longer answers. It waits 2 s, probes,
// and after a failure waits 2 s more for a second probe before drawing a conclusion.
async::Future<void> CoreRunner::checkWedgedCore() {
  auto self = shared_from_this();
  const auto source = statsSource_;
  const auto process = process_;
  // Asked again after every wait up to the teardown: a stop, a new source or a new process means
  // the finding concerns a session that is gone.
  auto sameSession = [&] {
    return status_.status == ConnectionStatus::connected && statsSource_ == source && process_ == process;
  };
  if (!source) co_return;
  auto pendingDelay = async::delay(2s);
  co_await pendingDelay;
  if (!sameSession()) co_return;
  auto answeredPending = source->probeLiveness();
  bool answered = co_await answeredPending;
  if (!sameSession()) co_return;
  if (!answered) {
    auto pendingDelay = async::delay(2s);
    co_await pendingDelay;
    if (!sameSession()) co_return;
    auto answeredPending = source->probeLiveness();
    answered = co_await answeredPending;
    if (!sameSession()) co_return;
  }

  std::string detail;
  if (answered) {
    statsSilentSinceStart_ = false;
    const auto now = async::currentClock().monotonicNow();
    // The count restarts for another source or when more than 600 s have passed since the previous
    // re-attach. With breaks 5 minutes apart it runs 1, 2, 3, and the fourth exceeds the budget
    // and is treated as a wedged core.
    if (reattachSource_ != source || (lastReattachAt_ && now - *lastReattachAt_ > kReattachWindow)) {
      reattachCount_ = 0;
    }
    reattachSource_ = source;
    lastReattachAt_ = now;
    ++reattachCount_;
    if (reattachCount_ <= kReattachBudget) {
      appLogWrite(kRunnerTag,
                  fmt::format("stats stream gave up but the core answers a direct probe — the tunnel was never down. "
                              "Resuming the poll instead of tearing the session down (re-attach {}/3).",
                              reattachCount_),
                  AppLogLevel::warning);
      attachStatsStream(source);
      co_return;
    }
    appLogWrite(kRunnerTag,
                "core still answers one-shot probes, but 3 rebuilt stats streams in a row died within 10 min — "
                "treating the control plane as wedged instead of re-attaching forever.",
                AppLogLevel::error);
    // A filled detail keeps this reason in the final report; the branches below write their own
    // only when it is empty.
    detail = "3 rebuilt stats streams in a row died within 10 min: the core's control plane is wedged";
  } else if (statsSilentSinceStart_) {
    appLogWrite(kRunnerTag,
                "the stats plane is still silent, as it has been since this session started — leaving the tunnel "
                "alone. Readouts stay empty; nothing here says the tunnel is down.",
                AppLogLevel::warning);
    co_return;
  }

  if (process) {
    if (detail.empty()) detail = "the stats stream ended and the core's gRPC API no longer answers (probed twice)";
    appLogWrite(kRunnerTag,
                "stats stream ended and the core process is still running, but its gRPC API no longer answers "
                "(probed twice) — a wedged core. Stopping it and reporting the death so the session can recover "
                "instead of freezing green.",
                AppLogLevel::error);
  } else if (helperManaged_) {
    // The helper is asked only for the wording of the report. A failed query leaves slot empty and
    // does not prevent the teardown.
    std::optional<HelperSlotStatus> slot;
    try {
      auto slotPending = deps_.helperClient->slotStatus("xray");
      slot = co_await slotPending;
    } catch (...) {
      slot.reset();
    }
    if (!sameSession()) co_return;
    if (detail.empty()) {
      detail = "the helper-managed core no longer answers its gRPC API; " + describeHelperCoreStatus(slot);
    }
    appLogWrite(kRunnerTag,
                "stats stream ended while connected and the helper-managed core no longer answers its gRPC API "
                "(probed twice); " +
                    describeHelperCoreStatus(slot) +
                    ". Stopping it and treating it as dead so the session can recover instead of showing a green, "
                    "empty tunnel.",
                AppLogLevel::error);
  }
  // Awaited before the report, so whatever reacts to the death finds the old core already taken
  // down.
  auto pendingTeardownCore = teardownCore();
  co_await pendingTeardownCore;
  reportCoreDeath(std::move(detail));
}

async::Future<void> CoreRunner::applyTunnelNetworkStep(std::shared_ptr<const CoreLaunchPlan> plan) {
  auto self = shared_from_this();
  if (!plan->tun) co_return;
  std::weak_ptr<CoreRunner> weak = weak_from_this();
  // Passes on two questions that can be asked later: whether this plan is connected, and whether
  // it is still the runner's plan at all. Plans are compared by pointer, so a new start with equal
  // contents counts as a different plan.
  auto step = qv::applyTunnelNetworkStep(
      tunnelDns_, tunnelPlanView(*plan),
      [weak, plan] {
        auto s = weak.lock();
        return s && s->status_.status == ConnectionStatus::connected && s->plan_ == plan;
      },
      [weak, plan] {
        auto s = weak.lock();
        return s && s->plan_ == plan;
      });
  co_await step;
}

async::Future<void> CoreRunner::admitWithoutStats(std::shared_ptr<const CoreLaunchPlan> plan,
                                                  std::shared_ptr<CoreStatsSource> source, StageTimeline& timeline,
                                                  std::uint64_t launch, bool viaHelper) {
  auto self = shared_from_this();
  appLogWrite(kRunnerTag,
              "the stats API never answered, but the core reported its transport up and is still running — "
              "connecting anyway. Speed and volume readouts stay empty this session; the tunnel itself is "
              "unaffected. (" +
                  timelineSummary(timeline) + ")",
              AppLogLevel::warning);
  auto pendingApplyTunnelNetworkStep = applyTunnelNetworkStep(plan);
  co_await pendingApplyTunnelNetworkStep;
  // The network step suspends, so a stop or another start may have come in; the session must not
  // be marked connected then.
  if (isStartOvertaken(launch, viaHelper)) {
    auto pendingAbandonStart = abandonStart(launch);
    co_await pendingAbandonStart;
    co_return;
  }
  // These come before the attach because attachStatsStream takes its had-a-reading state from
  // lastSample_, and a first reading may clear the silent flag, which must not be set again
  // afterwards.
  lastSample_.reset();
  lastSampleAt_.reset();
  statsSilentSinceStart_ = true;
  attachStatsStream(source);
  markCoreConnected();
  // A helper-managed core has no exit hook here, and a silent API says nothing about its end, so
  // the helper is polled.
  if (viaHelper) startHelperWatch(source);
}

// Replaces any running watch. The timer's callback refers to the timer weakly, since a strong
// reference would make it own itself.
void CoreRunner::startHelperWatch(std::shared_ptr<CoreStatsSource> source) {
  endHelperWatch();
  auto timer = std::make_shared<async::Timer>();
  helperWatchTimer_ = timer;
  helperWatchMisses_ = 0;
  std::weak_ptr<CoreRunner> weak = weak_from_this();
  std::weak_ptr<async::Timer> weakTimer = timer;
  *timer = async::Timer::periodic(kHelperWatchPeriod, [weak, weakTimer, source] {
    auto s = weak.lock();
    auto t = weakTimer.lock();
    if (s && t) async::spawn(s->helperWatchTick(t, source));
  });
}

void CoreRunner::endHelperWatch() {
  if (!helperWatchTimer_) return;
  helperWatchTimer_->cancel();
  helperWatchTimer_.reset();
}

async::Future<void> CoreRunner::helperWatchTick(std::shared_ptr<async::Timer> timer,
                                                std::shared_ptr<CoreStatsSource> source) {
  auto self = shared_from_this();
  auto stale = [&] {
    return helperWatchTimer_ != timer || statsSource_ != source || status_.status != ConnectionStatus::connected;
  };
  // Clears the member only if it still holds this timer, so a late tick cannot remove a newer
  // watch.
  auto end = [&] {
    timer->cancel();
    if (helperWatchTimer_ == timer) helperWatchTimer_.reset();
  };
  // The watch also ends once statistics arrive, because the end of the stream then leads to the
  // wedged-core check.
  if (stale() || !statsSilentSinceStart_) {
    end();
    co_return;
  }
  // A helper query may outlast the 10 s period; ticks that fall into it are skipped so that
  // queries do not pile up.
  if (helperWatchAsking_) co_return;
  helperWatchAsking_ = true;
  std::optional<HelperSlotStatus> slot;
  try {
    auto slotPending = deps_.helperClient->slotStatus("xray");
    slot = co_await slotPending;
  } catch (...) {
    slot.reset();
  }
  helperWatchAsking_ = false;
  if (stale()) {
    end();
    co_return;
  }
  if (!slot) {
    // Three unanswered queries in a row, about 30 s, end the watch without touching the session. A
    // single answer sets the count back to zero.
    if (++helperWatchMisses_ >= 3) end();
    co_return;
  }
  helperWatchMisses_ = 0;
  // A slot the helper does not track is no proof of an exit, so only a tracked core that is not
  // running counts as dead. The watch ends before the teardown suspends, which keeps a later tick
  // from reporting the same death.
  if (slot->tracked && !slot->running) {
    end();
    appLogWrite(kRunnerTag,
                "the helper reports that the core of this session has exited — " + describeHelperCoreStatus(slot) +
                    ". The session was admitted without a stats API, so nothing else would have noticed; treating "
                    "it as dead so the session can recover instead of showing a green, empty tunnel.",
                AppLogLevel::error);
    auto pendingTeardownCore = teardownCore();
    co_await pendingTeardownCore;
    reportCoreDeath("the helper reports that the core of this session has exited — " +
                    describeHelperCoreStatus(slot));
  }
}

}  // namespace qv
