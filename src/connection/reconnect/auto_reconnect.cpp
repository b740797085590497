/*
 * Turns connectivity reports, kill-switch changes and two timers into at most one queued reconnect
 * at a time. A usable report goes from onConnectivity to scheduleAutoReconnect, whose timer calls
 * fire, and fire takes a limiter ticket before queueing the connect. An offline report and the
 * periodic tick go through killSwitchRecheck, which ends in the same scheduling step.
 * startAutoReconnect must run first, because until then controller() is null and the entry points
 * do nothing. Callbacks hold the watch weakly, so a late timer or report can't keep it alive or
 * touch it after destruction.
 */
#include "connection/reconnect/auto_reconnect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "connection/errors/vpn_error_code.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "core/runner/tunnel/plan_views.h"
#include "probes/egress/egress_interface.h"
#include "shell/log/app_log.h"

namespace qv {

namespace {

constexpr std::string_view kTag = "vpn-reconnect";

// Only an error status counts here, so a disconnected session is never held back by a code it
// still carries.
bool isUnclearable(const VpnStatus& s) {
  if (s.status != ConnectionStatus::error) return false;
  const auto code = errorCodeOf(s);
  return code == VpnErrorCode::consentDeclined || code == VpnErrorCode::seatProvisioning;
}

bool isRoutableAddress(const std::string& address) {
  std::string a = address;
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (a.find(':') != std::string::npos) return a != "::1" && a != "::" && a.rfind("fe80", 0) != 0;
  return a.rfind("127.", 0) != 0 && a.rfind("169.254.", 0) != 0 && a != "0.0.0.0";
}

}  // namespace

// One routable address on one adapter is enough, and an empty list gives false. The name is
// lower-cased before the lookup, so an entry of the excluded set must be in lower case to match.
bool physicalAdapterHasAddress(const std::vector<NetworkInterfaceAddresses>& interfaces) {
  for (const auto& i : interfaces) {
    std::string name = i.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (excludedEgressInterfaces().count(name) > 0) continue;
    if (std::any_of(i.addresses.begin(), i.addresses.end(), isRoutableAddress)) return true;
  }
  return false;
}

void publishTunnelDns(const std::shared_ptr<CoreRunner>& runner) {
  if (!runner || runner->status().status != ConnectionStatus::connected) return;
  const auto plan = runner->plan();
  if (!plan || !plan->tun) return;
  // Held weakly so that a publication still under way doesn't keep a finished runner alive.
  std::weak_ptr<CoreRunner> weak = runner;
  runner->tunnelDns()
      ->publishOnTunnel(tunnelPlanView(*plan),
                        [weak, plan] {
                          // Answers whether the publication still applies: the runner must exist,
                          // be connected and run the same plan. A reconnect in between swaps the
                          // plan and turns the answer to false.
                          auto r = weak.lock();
                          return r && r->status().status == ConnectionStatus::connected && r->plan() == plan;
                        })
      .onComplete([](const async::Future<void>& done) {
        if (done.hasError()) appLogWrite(kTag, "the tunnel resolver could not be published again", AppLogLevel::warning);
      });
}

void AutoReconnect::startAutoReconnect(ConnectionController& controller) {
  controller_ = &controller;
  alive_ = controller.lifetime();
  // The old subscription goes first, so a repeated start can't have two listeners feeding
  // onConnectivity.
  connectivitySubscription_.reset();
  ++generation_;
  active_ = true;
  // Unknown is kept apart from offline: recheckHolds needs an explicit false, so no adapter check
  // leads anywhere before the first report.
  lastOnline_.reset();
  std::weak_ptr<AutoReconnect> weak = weak_from_this();
  auto source = container_->read(connectivityChangesProvider);
  connectivitySubscription_ = source().listen(
      [weak](const ConnectionKinds& kinds) {
        if (auto self = weak.lock()) self->onConnectivity(kinds);
      },
      [](std::exception_ptr error) {
        std::string text = "unknown error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          text = e.what();
        } catch (...) {
          // Not a std::exception: the text stays "unknown error".
        }
        appLogWrite(kTag, fmt::format("connectivity watcher error: {}", text), AppLogLevel::warning);
      });
  // The kill switch may already be armed at this point, and then no change event would come to
  // start the periodic check.
  updateKillSwitchRecheck();
}

// Ends listening and both timers, but not a reconnect already handed to the controller; firing_
// stays set until that one completes.
void AutoReconnect::cancelAutoReconnect() {
  ++generation_;
  active_ = false;
  connectivitySubscription_.reset();
  reconnectTimer_.cancel();
  recheckTimer_.cancel();
}

// Drops only the waiting reconnect. The subscription and the periodic re-check stay, so a later
// network change can schedule again.
void AutoReconnect::cancelPendingAutoReconnect() {
  ++generation_;
  reconnectTimer_.cancel();
}

// Brings the periodic timer in line with the kill switch: running while the watch is active and
// the switch armed, cancelled otherwise. It can be called at any time and repeatedly.
void AutoReconnect::updateKillSwitchRecheck() {
  auto* c = controller();
  if (active_ && c != nullptr && c->killSwitchPort().isKillSwitchArmed()) {
    // A running timer is left alone, since replacing it would restart the 45 s wait on each call.
    if (recheckTimer_.isActive()) return;
    std::weak_ptr<AutoReconnect> weak = weak_from_this();
    recheckTimer_ = async::Timer::periodic(kRecheckEvery, [weak] {
      auto self = weak.lock();
      if (!self) return;
      // The tick first asks whether it is still needed. If the switch was disarmed, this call
      // cancels the timer, and the test below then skips the adapter check.
      self->updateKillSwitchRecheck();
      if (self->recheckTimer_.isActive()) self->killSwitchRecheck("kill-switch re-check", true).detach();
    }, clock());
    return;
  }
  recheckTimer_.cancel();
}

void AutoReconnect::onConnectivity(const ConnectionKinds& kinds) {
  auto* c = controller();
  if (c == nullptr || !active_) return;
  ++reports_;
  const bool online = isUsableNetwork(kinds);
  // Stored before any branch, because the re-check started just below reads it and holds only on a
  // recorded false.
  lastOnline_ = online;
  const auto reason = fmt::format("network={}", connectionKindsText(kinds));
  if (!online) {
    killSwitchRecheck(reason, false).detach();
    return;
  }
  // A session the user stopped, or one with no remembered subscription, has nothing to bring back.
  if (c->stoppedByUser() || !c->memo().subscription) return;
  const auto phase = c->state().status;
  if (phase == ConnectionStatus::connected) {
    onNetworkChangedWhileConnected();
  } else {
    scheduleAutoReconnect(reason, phase);
  }
}

void AutoReconnect::onNetworkChangedWhileConnected() {
  container_->read(egressInterfaceMemoProvider)->resetMemo();
  if (auto* c = controller()) publishTunnelDns(c->coreRunner());
}

bool AutoReconnect::stopsOnUnclearable(const ConnectionController& c, const std::string& reason) {
  const auto status = c.state();
  if (!isUnclearable(status)) return false;
  // The whole status is compared, so repeated reports about one failure log a single line, while a
  // different unclearable status is logged again.
  if (lastUnclearableStatus_ != status) {
    lastUnclearableStatus_ = status;
    appLogWrite(kTag,
                fmt::format("{} — but the session ended on {}, which no automatic reconnect can clear. Leaving it to "
                            "the user.",
                            reason, codeText(status.error->code)),
                AppLogLevel::info);
  }
  return true;
}

bool AutoReconnect::stopsOnSpentBudget(ConnectionController& c, const std::string& reason, ConnectionStatus phase) {
  auto& limiter = c.limiter();
  if (!limiter.isRecoverySpent(RecoveryReason::networkChange)) return false;
  // The limiter remembers that the notice was given and forgets it when the network budget
  // refills, so each exhaustion is logged once.
  if (limiter.noticeNetworkExhaustion()) {
    appLogWrite(kTag,
                fmt::format("{}, phase={} — but {} automatic reconnects in a row already failed. Leaving the error on "
                            "screen instead of retrying forever; the next manual connect starts a fresh budget.",
                            reason, toString(phase), limiter.recoveryBudgetOf(RecoveryReason::networkChange).cap),
                AppLogLevel::warning);
  }
  return true;
}

void AutoReconnect::scheduleAutoReconnect(const std::string& reason, ConnectionStatus phase) {
  auto* c = controller();
  // While a queued reconnect is still running, another network report must not line up a second
  // one behind it.
  if (c == nullptr || firing_) return;
  if (stopsOnUnclearable(*c, reason)) return;
  if (stopsOnSpentBudget(*c, reason, phase)) return;
  // This only previews the budget; the attempt is charged in fire. With 0 used of 2 the log shows
  // (1/2).
  const auto budget = c->limiter().recoveryBudgetOf(RecoveryReason::networkChange);
  appLogWrite(kTag,
              fmt::format("{}, phase={} → scheduling auto-reconnect ({}/{})", reason, toString(phase), budget.used + 1,
                          budget.cap),
              AppLogLevel::info);
  // Each new report restarts the delay, so a flapping network yields one reconnect: reports at 0 s
  // and 1.5 s lead to a single try at 3.5 s.
  reconnectTimer_.cancel();
  std::weak_ptr<AutoReconnect> weak = weak_from_this();
  reconnectTimer_ = async::Timer::oneShot(kDelay, [weak] {
    if (auto self = weak.lock()) self->fire(0);
  }, clock());
}

// Everything is read again here, since the user may have stopped or the session may have come up
// during the delay. An idle controller with no ticket out gets the reconnect; a busy one gets
// another try 2 s later.
void AutoReconnect::fire(int attempt) {
  auto* c = controller();
  if (c == nullptr) return;
  const auto phase = c->state().status;
  const auto subscription = c->memo().subscription;
  if (c->stoppedByUser() || !subscription || phase == ConnectionStatus::connected) return;
  if ((phase == ConnectionStatus::disconnected || phase == ConnectionStatus::error) && !c->limiter().ticket()) {
    if (stopsOnUnclearable(*c, "auto-reconnect due")) return;
    // This is where the budget is charged. A refusal ends the attempt without re-arming, and the
    // limiter reports the reason through its own hook.
    const auto ticket = c->limiter().tryStartRecovery(RecoveryReason::networkChange);
    if (!ticket) return;
    // Set before queueing, so that a future completing at once clears the flag afterwards rather
    // than having its clear overwritten.
    firing_ = true;
    appLogWrite(kTag, "auto-reconnect firing", AppLogLevel::info);
    std::weak_ptr<AutoReconnect> weak = weak_from_this();
    // The queued reconnect's failure ends here, logged: nothing above this timer would take it.
    c->queueRecoveryReconnect(*subscription, c->memo().requestedLocation, *ticket)
        .onComplete([weak](const async::Future<void>& done) {
          auto self = weak.lock();
          if (self) self->firing_ = false;
          if (!done.hasError()) return;
          std::string text = "unknown error";
          try {
            std::rethrow_exception(done.error());
          } catch (const std::exception& e) {
            text = e.what();
          } catch (...) {
            // Not a std::exception: the text stays "unknown error".
          }
          appLogWrite(kTag, fmt::format("the queued auto-reconnect failed: {}", text), AppLogLevel::warning);
        });
    return;
  }
  // Attempt 0 runs 2 s after scheduling and attempt n at 2(n + 1) s. Attempt 29, at 60 s, still
  // re-arms; attempt 30, at 62 s, gives up.
  if (attempt < kMaxRetries) {
    std::weak_ptr<AutoReconnect> weak = weak_from_this();
    reconnectTimer_ = async::Timer::oneShot(kDelay, [weak, attempt] {
      if (auto self = weak.lock()) self->fire(attempt + 1);
    }, clock());
    return;
  }
  appLogWrite(kTag,
              fmt::format("auto-reconnect dropped: a connect was still in flight {} s after the network changed",
                          2 * attempt),
              AppLogLevel::warning);
}

// Tells whether a kill-switch check may lead to a reconnect. The periodic form also wants an idle
// controller without a ticket, while the form run on an offline report accepts a busy one, because
// fire waits for it.
bool AutoReconnect::recheckHolds(ConnectionController& c, bool periodic) const {
  const auto status = c.state();
  if (lastOnline_ != false || !c.killSwitchPort().isKillSwitchArmed() || c.stoppedByUser() || !c.memo().subscription ||
      status.status == ConnectionStatus::connected || isUnclearable(status) || firing_ || reconnectTimer_.isActive()) {
    return false;
  }
  if (!periodic) return true;
  return (status.status == ConnectionStatus::error || status.status == ConnectionStatus::disconnected) &&
         !c.limiter().ticket();
}

async::Future<void> AutoReconnect::killSwitchRecheck(std::string reason, bool periodic) {
  // Callers detach the coroutine, so it holds its own reference to the watch while it runs.
  auto self = shared_from_this();
  auto* c = controller();
  if (c == nullptr || !recheckHolds(*c, periodic)) co_return;
  // Asked before the adapters are read, so a spent budget costs no scan.
  if (stopsOnSpentBudget(*c, reason, c->state().status)) co_return;
  const auto generation = generation_;
  bool hasAdapter = false;
  try {
    const auto check = container_->read(physicalNetworkCheckProvider);
    hasAdapter = check();
  } catch (...) {
    // A check that throws counts as no answer: nothing is scheduled, and the periodic timer can
    // ask again.
    co_return;
  }
  // The conditions are tested again after the adapter check, and a moved generation means a start
  // or cancel came in between, which voids the result.
  c = controller();
  if (c == nullptr || generation != generation_ || !hasAdapter || !recheckHolds(*c, periodic)) co_return;
  scheduleAutoReconnect(reason + " behind the kill switch, an adapter holds a routable address", c->state().status);
}

ConnectionControllerHooks autoReconnectHooks(state::ProviderContainer& container, ConnectionControllerHooks base) {
  auto watch = container.read(autoReconnectProvider);
  // The base's start hook is copied into the closure before the assignment replaces it, and runs
  // ahead of the watch. The three hooks below are set outright and don't call the base's. Each
  // closure shares ownership of the watch.
  base.startAutoReconnect = [watch, next = base.startAutoReconnect](ConnectionController& c) {
    if (next) next(c);
    watch->startAutoReconnect(c);
  };
  base.cancelAutoReconnect = [watch] { watch->cancelAutoReconnect(); };
  base.cancelPendingAutoReconnect = [watch] { watch->cancelPendingAutoReconnect(); };
  base.onKillSwitchStateChanged = [watch](const KillSwitchState&) { watch->updateKillSwitchRecheck(); };
  return base;
}

const state::Provider<std::function<bool()>> physicalNetworkCheckProvider =
    state::provider([](state::Ref&) -> std::function<bool()> {
  // The scan runs when the returned function is called, not when the provider is read, so each
  // check sees the current adapters.
  return [] { return hasPhysicalNetwork(physicalAdapterHasAddress); };
});

// Shared ownership is required, because the watch calls weak_from_this and shared_from_this on
// itself.
const state::Provider<std::shared_ptr<AutoReconnect>> autoReconnectProvider =
    state::provider([](state::Ref& ref) { return std::make_shared<AutoReconnect>(ref.container()); });

}  // namespace qv
