#pragma once
// Follows the core's own failover from outside: every live traffic sample gives both legs'
// totals and the core's "fallback to [<backup tag>]" line says when it gave up on the main leg.
// It publishes the backup location while the backup carries the session, tells the dead-location
// failover (a counted move to the backup is the chain's one switch), logs each change under
// "vpn-failover" and posts the notices the throttle lets through.
//
//   auto backup = container.read(backupLegLocationProvider);   // starts the watcher; none on main

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/failover/failover_notice.h"
#include "connection/failover/failover_route_decider.h"
#include "connection/pipeline/failover_arming.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

// The wall clock the watcher's windows run on.
extern const state::Provider<std::function<async::WallTime()>> failoverClockProvider;
// How long after a connect route changes are neither counted nor shown.
extern const state::Provider<async::Duration> failoverGraceProvider;
// Whether a both-down verdict may be shown; none configured: it never is.
extern const state::Provider<std::function<async::Future<bool>()>> bothDownConfirmProvider;

struct CoreFailoverWatcherPort {
  std::function<async::WallTime()> clock;
  async::Duration grace = std::chrono::seconds(90);
  std::function<async::Future<bool>()> bothDownConfirm;
  // Called only while the controller lives.
  std::function<void(CoreFailoverRoute, const std::string& main, bool countsAsSwitch)> coreRouteChanged;
  std::function<void(FailoverNoticeKind)> postNotice;
  // The backup location while the backup carries the session, else none.
  std::function<void(std::optional<std::string>)> publish;
  // Samples are wanted (an arming exists) or not.
  std::function<void(bool)> wantSamples;
};

class CoreFailoverWatcher {
 public:
  explicit CoreFailoverWatcher(CoreFailoverWatcherPort port);

  void applyArming(std::optional<FailoverArming> arming);
  void connectedChanged(bool connected);
  void onSample(const TrafficSample& sample);
  void onLogLine(std::string_view text);
  void onForeground(bool foreground);

  const FailoverRouteDecider& decider() const { return decider_; }
  const FailoverNoticeThrottle& throttle() const { return throttle_; }
  const std::optional<FailoverArming>& arming() const { return arming_; }

 private:
  void armGrace();
  void graceCheck(async::WallTime now);
  void report(CoreFailoverRoute route, async::WallTime now);
  async::Future<void> reportBothDown(FailoverNoticeThrottle::Verdict verdict, FailoverArming arming,
                                     async::WallTime now);
  void finishReport(CoreFailoverRoute route, FailoverNoticeThrottle::Verdict verdict, const FailoverArming& arming,
                    async::WallTime now);

  CoreFailoverWatcherPort port_;
  FailoverRouteDecider decider_;
  FailoverNoticeThrottle throttle_;
  std::optional<FailoverArming> arming_;
  async::Timer graceTimer_;
  bool foreground_ = true;
  async::AliveToken alive_;
};

// The notifier behind backupLegLocationProvider: the watcher on the application's inputs.
class BackupLegLocationNotifier : public state::Notifier<std::optional<std::string>> {
 public:
  std::optional<std::string> build() override;

 private:
  std::unique_ptr<CoreFailoverWatcher> watcher_;
  std::optional<async::Subscription> samples_;
  std::optional<async::Subscription> runnerSamples_;
  std::optional<async::Subscription> logEntries_;
  std::optional<async::Subscription> foreground_;
};

extern const state::NotifierProvider<BackupLegLocationNotifier> backupLegLocationProvider;

}  // namespace qv
