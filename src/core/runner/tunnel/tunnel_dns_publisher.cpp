/*
 * Publishes the tunnel's DNS server on its link, checks the routes afterwards, and repeats both
 * when the machine wakes from sleep. applyTunnelNetworkStep does the first round and arms a
 * periodic watch; a long gap between two ticks makes the watch call publishOnTunnel. stopTunnelDns
 * ends the watch and reverts the DNS. The callers' checks keep work for an old session from acting
 * on a newer one.
 */
#include "core/runner/tunnel/tunnel_dns_publisher.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "core/runner/tunnel/linux_network_state.h"
#include "core/runner/tunnel/route_verdicts.h"
#include "shell/log/app_log.h"

namespace qv {

using namespace std::chrono_literals;

namespace {
constexpr auto kSleepWatchPeriod = 30s;
// Six missed periods: a busy loop is late by seconds, a machine that slept by minutes.
constexpr auto kSleepGap = 180s;
}  // namespace

bool tunnelHasIpv6(const TunnelPlanView& plan) {
  for (const auto& a : plan.tunAddresses)
    if (a.find(':') != std::string::npos) return true;
  return false;
}

async::Future<bool> verifyTunnelRouting(TunnelHost host, TunnelPlanView plan) {
  auto check = checkDefaultRouteCapture(std::move(host), tunnelHasIpv6(plan));
  co_return co_await check;
}

// The object must be owned by a shared_ptr, because publishOnTunnel and stopTunnelDns call
// shared_from_this, which throws without such an owner.
std::shared_ptr<TunnelDnsPublisher> TunnelDnsPublisher::create(TunnelHost host) {
  return std::shared_ptr<TunnelDnsPublisher>(new TunnelDnsPublisher(std::move(host)));
}

void TunnelDnsPublisher::setLeakRiskFrom(bool published) {
  const auto& state = linuxNetworkState();
  if (state.resolvConfMode == ResolvConfMode::foreign) {
    dnsLeakRisk().set(state.resolvConfAllPublic == true);
  } else {
    dnsLeakRisk().set(published);
  }
}

async::Future<void> TunnelDnsPublisher::publishOnTunnel(TunnelPlanView plan, Check isCurrent) {
  // Keeps the publisher alive across the awaits; the sleep watch detaches this coroutine and holds
  // no reference of its own.
  auto self = shared_from_this();
  // A call made while another publish is running returns at once and is not queued.
  if (!plan.tun || !isCurrent() || busy_) co_return;
  busy_ = true;
  std::exception_ptr failure;
  try {
    bool published = false;
    bool missing = false;
    if (plan.dnsServer) {
      auto publish = dns_->publishWithOutcome(*plan.dnsServer, false);
      published = co_await publish;
      if (!published) {
        auto has = dns_->linkDnsHas(*plan.dnsServer);
        // Only a definite "no" counts as missing. When the link's DNS cannot be told, the optional
        // is empty and the stored risk stays as it was.
        missing = (co_await has) == std::optional<bool>(false);
      }
    }
    // A late answer of an old session must not speak for the next one.
    if ((published || missing) && isCurrent()) setLeakRiskFrom(published);
    auto verify = verifyTunnelRouting(dns_->host(), plan);
    co_await verify;
  } catch (...) {
    // Held back until busy_ is cleared, since otherwise one failure would block each later
    // publish.
    failure = std::current_exception();
  }
  busy_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TunnelDnsPublisher::armSleepWatch(TunnelPlanView plan, bool published, Check isCurrent, Check planStillCurrent) {
  setLeakRiskFrom(published);
  // Arming again replaces the earlier watch, so two timers never run for one publisher.
  sleepWatch_.cancel();
  // Wall time, not monotonic time: the monotonic clock stands still while the machine is
  // suspended, so only the wall clock shows the gap a sleep leaves.
  lastTick_ = async::currentClock().now();
  // The publisher owns the timer, so a shared pointer in its callback would form a cycle and keep
  // both alive.
  std::weak_ptr<TunnelDnsPublisher> weak = weak_from_this();
  sleepWatch_ = async::Timer::periodic(kSleepWatchPeriod, [weak, plan, isCurrent, planStillCurrent] {
    auto self = weak.lock();
    if (!self) return;
    const auto now = async::currentClock().now();
    const auto gap = now - self->lastTick_;
    // Updated on every tick, so a sleep is measured from the tick before it and is reported once.
    self->lastTick_ = now;
    // Ticks normally come 30 seconds apart. A gap of exactly 180 seconds is still ignored, and 181
    // seconds publishes again.
    if (gap > kSleepGap && planStillCurrent()) {
      appLogWrite("linux-dns",
                  fmt::format("the machine slept ({}s gap) — publishing the tunnel resolver again",
                              std::chrono::duration_cast<std::chrono::seconds>(gap).count()),
                  AppLogLevel::info);
      self->publishOnTunnel(plan, isCurrent).detach();
    }
  });
}

async::Future<void> TunnelDnsPublisher::stopTunnelDns() {
  auto self = shared_from_this();
  // Cancelled before the revert is awaited, so that no tick starts a new publish in the meantime.
  sleepWatch_.cancel();
  auto revert = dns_->revertTunnelDns();
  co_await revert;
}

async::Future<void> applyTunnelNetworkStep(std::shared_ptr<TunnelDnsPublisher> publisher, TunnelPlanView plan,
                                           TunnelDnsPublisher::Check isCurrent,
                                           TunnelDnsPublisher::Check planStillCurrent) {
  if (!plan.tun) co_return;
  if (plan.dnsServer) {
    auto publish = publisher->dns()->publishWithOutcome(*plan.dnsServer, true);
    const bool published = co_await publish;
    publisher->armSleepWatch(plan, published, isCurrent, planStillCurrent);
  }
  // Runs after the DNS step and also for a plan without a DNS server. The returned bool is not
  // used here; the verdicts remain in the network state and the log.
  auto verify = verifyTunnelRouting(publisher->dns()->host(), plan);
  co_await verify;
}

}  // namespace qv
