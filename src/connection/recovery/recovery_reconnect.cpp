/*
 * Runs a queued automatic reconnect or drops it. When its turn comes, it checks that the
 * controller lives, the app is not quitting, the subscription is still the active one and no user
 * action has made the ticket stale. What passes goes to the connect pipeline hook, with the source
 * taken from the ticket's reason.
 */
#include "connection/recovery/recovery_reconnect.h"

#include <fmt/format.h>

#include <exception>

#include "shell/log/app_log.h"

namespace qv {

ConnectSource connectSourceFor(RecoveryReason reason) {
  switch (reason) {
    case RecoveryReason::coreDeath:
    case RecoveryReason::egressReroll: return ConnectSource::egressRecovery;
    case RecoveryReason::networkChange: return ConnectSource::connectivityRetry;
    case RecoveryReason::repin: return ConnectSource::repin;
    case RecoveryReason::failover: return ConnectSource::failover;
  }
  return ConnectSource::egressRecovery;
}

async::Future<void> runRecoveryReconnect(RecoveryReconnectHooks hooks, Subscription subscription,
                                         std::optional<std::string> location, RecoveryTicket ticket) {
  if (!hooks.controllerAlive) co_return;
  if (hooks.quitting()) co_return;
  auto* limiter = hooks.limiter;
  // Built before the drop checks, so a dropped, finished or failed reconnect gives the ticket back
  // alike. The limiter dies with the controller, hence the alive test.
  struct Release {
    async::AliveHandle alive;
    RecoveryLimiter* limiter;
    RecoveryTicket ticket;
    ~Release() {
      if (alive) limiter->releaseRecoveryTicket(ticket);
    }
  } release{hooks.controllerAlive, limiter, ticket};

  const auto reason = toString(ticket.reason);
  // Having no active subscription is not a mismatch and lets the reconnect go on.
  if (const auto current = hooks.currentSubscriptionId(); current && *current != subscription.id) {
    appLogWrite("vpn", fmt::format("dropping the {} reconnect — it is for subscription {}, and {} is the active one now",
                                   reason, subscription.id, *current));
    co_return;
  }
  const bool stopped = hooks.stoppedByUser();
  if (ticket.generation != limiter->generation() || stopped) {
    appLogWrite("vpn", fmt::format("dropping the queued {} reconnect — {} while it waited for the lifecycle lock", reason,
                                   stopped ? "the user disconnected" : "a user action superseded it"));
    co_return;
  }
  auto pendingConnect = hooks.runConnect(connectSourceFor(ticket.reason), std::move(subscription), std::move(location),
                                         ticket.reason);
  co_await pendingConnect;
}

}  // namespace qv
