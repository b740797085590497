/*
 * Turns traffic samples and core log lines into route changes and passes them on to the app.
 * Samples and lines feed the decider; a new route goes to the throttle for a verdict, and
 * finishReport then logs it, publishes the backup location, calls the route hook and, if allowed,
 * posts a notice. A grace period starts with each arming, connect and core replacement, and a
 * route still off main when it ends is reported again. The notifier at the end connects the
 * watcher to the app's providers and owns its subscriptions.
 */
#include "connection/failover/core_failover_watcher.h"

#include <fmt/format.h>

#include "connection/controller/connection_controller.h"
#include "core/runner/core_runner_providers.h"
#include "platform/async/launch.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/app_log.h"
#include "shell/log/app_log_store.h"

namespace qv {

namespace {
constexpr std::string_view kTag = "vpn-failover";
}  // namespace

// The grace is read from port_, not from the parameter, which has been moved from by then. This
// relies on port_ being declared before throttle_.
CoreFailoverWatcher::CoreFailoverWatcher(CoreFailoverWatcherPort port)
    : port_(std::move(port)), throttle_(port_.grace) {}

// The arming is stored first because both the decider reset and armGrace read it. Samples are
// asked for last, so the decider already has the new tags when the first one arrives. Nothing is
// published here; the caller clears the shown location.
void CoreFailoverWatcher::applyArming(std::optional<FailoverArming> arming) {
  arming_ = std::move(arming);
  decider_.reset(arming_ ? std::optional(arming_->tags) : std::nullopt);
  armGrace();
  if (port_.wantSamples) port_.wantSamples(arming_.has_value());
}

// Connecting only restarts the grace and keeps what the decider has gathered. Leaving connected
// puts the decider back to the start for the same arming and withdraws the published backup.
void CoreFailoverWatcher::connectedChanged(bool connected) {
  if (connected) {
    armGrace();
    return;
  }
  decider_.reset(arming_ ? std::optional(arming_->tags) : std::nullopt);
  if (port_.publish) port_.publish(std::nullopt);
}

// The previous timer is cancelled first, so a re-arm moves the end of the grace instead of adding
// a second check. Without an arming no timer is started.
void CoreFailoverWatcher::armGrace() {
  const async::WallTime now = port_.clock();
  throttle_.armGrace(now);
  graceTimer_.cancel();
  if (!arming_) return;
  graceTimer_ = async::Timer::oneShot(throttle_.grace(), alive_.handle().guard([this] { graceCheck(port_.clock()); }));
}

// Reached from the timer and from samples that bring no new route. It depends on graceEnded
// answering true once per grace, or each such sample would report the same route again.
void CoreFailoverWatcher::graceCheck(async::WallTime now) {
  if (!throttle_.graceEnded(now)) return;
  // A change decided during the grace is counted and shown once it is over.
  if (decider_.route() != CoreFailoverRoute::main) report(decider_.route(), now);
}

void CoreFailoverWatcher::onSample(const TrafficSample& sample) {
  if (!sample.valid || !sample.perTag) return;
  const async::WallTime now = port_.clock();
  // Taken before decide, which is the call that can notice restarted counters; a different number
  // afterwards means the totals belong to another core.
  const std::uint64_t generation = decider_.coreGeneration();
  const std::optional<CoreFailoverRoute> next = decider_.decide(sample.perTag, now);
  if (decider_.coreGeneration() != generation) {
    if (arming_) {
      appLogWrite(kTag,
                  fmt::format("the core under this session was replaced (its counters started over) — its failover "
                              "is watched from \"{}\" again",
                              arming_->main),
                  AppLogLevel::info);
      // A replaced core starts like a fresh connect: new grace, no published backup, and main
      // passed to the hook without counting as a switch. Whatever decide returned for this sample
      // is dropped.
      armGrace();
      if (port_.publish) port_.publish(std::nullopt);
      if (port_.coreRouteChanged) port_.coreRouteChanged(CoreFailoverRoute::main, arming_->main, false);
    }
    return;
  }
  if (!next) {
    graceCheck(now);
    return;
  }
  report(*next, now);
}

// Nothing is reported from here. The line is only noted with its time, and a change it leads to is
// reported by a later sample or grace check.
void CoreFailoverWatcher::onLogLine(std::string_view text) { decider_.noteLogLine(text, port_.clock()); }

void CoreFailoverWatcher::onForeground(bool foreground) {
  // Only the step from background to foreground counts. foreground_ starts as true, so a first
  // report of true does nothing.
  const bool returned = foreground && !foreground_;
  foreground_ = foreground;
  if (returned) decider_.returnToForeground(port_.clock());
}

void CoreFailoverWatcher::report(CoreFailoverRoute route, async::WallTime now) {
  if (!arming_) return;
  FailoverNoticeThrottle::Verdict verdict = throttle_.judge(route, now);
  // Only a both-down change that would be shown needs confirmation; every other change is finished
  // at once. The arming is passed by value because arming_ may be replaced during the wait.
  if (route == CoreFailoverRoute::bothDown && verdict.notify) {
    async::spawn(reportBothDown(verdict, *arming_, now));
    return;
  }
  finishReport(route, verdict, *arming_, now);
}

async::Future<void> CoreFailoverWatcher::reportBothDown(FailoverNoticeThrottle::Verdict verdict, FailoverArming arming,
                                                        async::WallTime now) {
  bool confirmed = false;
  // Taken before the wait, since the watcher may be destroyed while the confirmation runs; self
  // must be tested before any member is touched again.
  const auto self = alive_.handle();
  if (port_.bothDownConfirm) {
    try {
      auto asking = port_.bothDownConfirm();
      confirmed = co_await asking;
    } catch (...) {
      // A confirmation that fails counts as a no.
      confirmed = false;
    }
  }
  // If the route has moved on during the wait, the verdict is stale and is dropped without a log
  // line.
  if (!self || decider_.route() != CoreFailoverRoute::bothDown) co_return;
  // Unconfirmed, the change is still logged, published and passed to the hook; only the notice is
  // held back.
  if (!confirmed) verdict.notify = false;
  finishReport(CoreFailoverRoute::bothDown, verdict, arming, now);
}

void CoreFailoverWatcher::finishReport(CoreFailoverRoute route, FailoverNoticeThrottle::Verdict verdict,
                                       const FailoverArming& arming, async::WallTime now) {
  std::string line;
  switch (route) {
    case CoreFailoverRoute::main:
      line = fmt::format("\"{}\" answers again — the core took its traffic back", arming.main);
      break;
    case CoreFailoverRoute::backup:
      line = fmt::format("the core moved \"{}\" traffic onto its backup \"{}\"", arming.main, arming.backupLocation);
      break;
    case CoreFailoverRoute::bothDown:
      line = fmt::format("traffic handed to the backup \"{}\" gets nothing back either", arming.backupLocation);
      break;
  }
  if (!verdict.notify) line += " (not reported)";
  appLogWrite(kTag, line, AppLogLevel::warning);
  if (port_.publish) {
    // Both-down publishes none, just as main does: the backup is named only while it carries the
    // traffic.
    port_.publish(route == CoreFailoverRoute::backup ? std::optional(arming.backupLocation) : std::nullopt);
  }
  if (port_.coreRouteChanged) port_.coreRouteChanged(route, arming.main, verdict.countsAsSwitch);
  if (!verdict.notify) return;
  // The time is read again because a confirmation may have passed since now was taken. A withheld
  // change does not get here, so it does not count as a posted notice.
  throttle_.noticePosted(route, port_.clock());
  if (!port_.postNotice) return;
  switch (route) {
    case CoreFailoverRoute::main:
      port_.postNotice(MainBackNotice{arming.main});
      break;
    case CoreFailoverRoute::backup:
      port_.postNotice(OnBackupNotice{arming.main, arming.backupLocation});
      break;
    case CoreFailoverRoute::bothDown:
      port_.postNotice(BothDownNotice{arming.main, arming.backupLocation});
      break;
  }
  (void)now;
}

// ---- the application's watcher -------------------------------------------------------------------

std::optional<std::string> BackupLegLocationNotifier::build() {
  auto* box = &ref().container();
  CoreFailoverWatcherPort port;
  port.clock = ref().read(failoverClockProvider);
  port.grace = ref().read(failoverGraceProvider);
  port.bothDownConfirm = ref().read(bothDownConfirmProvider);
  const auto alive = aliveHandle();
  port.coreRouteChanged = [box](CoreFailoverRoute route, const std::string& main, bool counts) {
    const auto controller = box->read(connectionControllerProvider.notifier());
    if (!controller || !controller->alive()) return;
    if (const auto hooks = box->read(connectFailoverHooksProvider); hooks.coreRouteChanged) {
      hooks.coreRouteChanged(route, main, counts);
    }
  };
  port.postNotice = [box](FailoverNoticeKind kind) { box->read(failoverToastProvider.notifier())->post(std::move(kind)); };
  port.publish = [this, alive](std::optional<std::string> backup) {
    if (alive) setState(std::move(backup));
  };
  port.wantSamples = [this, box, alive](bool want) {
    if (!alive) return;
    if (!want) {
      runnerSamples_.reset();
      samples_.reset();
      return;
    }
    // A new arming during a session keeps the existing subscription.
    if (samples_) return;
    // Every reading of the running core, straight from its stream: the 20 s window must move on
    // with readings whose totals did not change (silent legs), which a provider holding the
    // latest value would not pass on as changes.
    samples_ = box->listen(
        activeCoreRunnerProvider,
        [this, box, alive](const std::shared_ptr<CoreRunner>& runner) {
          if (!alive) return;
          // The old core's stream is dropped before the new one is joined, so readings of two
          // cores do not mix; with no runner there is no stream.
          runnerSamples_.reset();
          if (!runner) return;
          runnerSamples_ = runner->sampleStream().listen([this, box, alive](const TrafficSample& sample) {
            if (!alive || !watcher_) return;
            // Readings taken outside the connected phase do not reach the decider.
            if (box->read(activeRunnerPhaseProvider) != ConnectionStatus::connected) return;
            watcher_->onSample(sample);
          });
        },
        {.fireImmediately = true});
  };
  watcher_ = std::make_unique<CoreFailoverWatcher>(std::move(port));

  // The subscriptions go before the watcher they call into.
  ref().onDispose([this] {
    runnerSamples_.reset();
    samples_.reset();
    logEntries_.reset();
    foreground_.reset();
    watcher_.reset();
  });
  logEntries_ = appLog().entries().listen(alive.guard([this](const AppLogEntry& entry) {
    // Without an arming there are no legs to follow, so log lines are skipped.
    if (watcher_ && watcher_->arming()) watcher_->onLogLine(entry.message);
  }));
  foreground_ = appVisibility().isForeground.listen(alive.guard([this](bool fg) {
    if (watcher_) watcher_->onForeground(fg);
  }));
  ref().listen(connectionIsConnectedProvider, [this](const bool* previous, const bool& connected) {
    if (!watcher_ || (previous && *previous == connected)) return;
    watcher_->connectedChanged(connected);
  });
  ref().listen(failoverArmingProvider, [this](const std::optional<FailoverArming>& arming) {
    if (!watcher_) return;
    watcher_->applyArming(arming);
    // applyArming does not publish, so a backup shown for the previous arming is cleared here.
    setState(std::nullopt);
  });
  // The arming in force when the watcher starts.
  watcher_->applyArming(ref().read(failoverArmingProvider));
  return std::nullopt;
}

// The current clock is looked up on each call, not once when the provider is built.
const state::Provider<std::function<async::WallTime()>> failoverClockProvider =
    state::provider([](state::Ref&) -> std::function<async::WallTime()> { return [] { return async::currentClock().now(); }; });

// 30 s * 3 = 90 s, the same as the port's default.
const state::Provider<async::Duration> failoverGraceProvider =
    state::provider([](state::Ref&) -> async::Duration { return std::chrono::seconds(30) * 3; });

const state::Provider<std::function<async::Future<bool>()>> bothDownConfirmProvider =
    state::provider([](state::Ref&) -> std::function<async::Future<bool>()> { return {}; });

const state::NotifierProvider<BackupLegLocationNotifier> backupLegLocationProvider =
    state::notifierProvider<BackupLegLocationNotifier>();

}  // namespace qv
