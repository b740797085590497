#pragma once
// A reconnect the client starts by itself, paid for by a RecoveryTicket: queued on the
// controller's operation chain, dropped when the user or another subscription overtook it
// while it waited, otherwise run through the connect pipeline with the source its reason names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "connection/errors/connect_source.h"
#include "connection/recovery/recovery_limiter.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"

namespace qv {

// coreDeath and egressReroll → egressRecovery; networkChange → connectivityRetry; repin → repin;
// failover → failover.
ConnectSource connectSourceFor(RecoveryReason reason);

// What the queued reconnect reads of the controller when its turn comes. Nothing but
// `controllerAlive` is touched once the controller is gone.
struct RecoveryReconnectHooks {
  async::AliveHandle controllerAlive;
  std::function<bool()> quitting;
  std::function<std::optional<std::int64_t>()> currentSubscriptionId;
  std::function<bool()> stoppedByUser;
  RecoveryLimiter* limiter = nullptr;  // the controller's own; lives as long as it does
  // The connect pipeline with a recovery reason (which keeps the limiter as it is).
  std::function<async::Future<void>(ConnectSource, Subscription, std::optional<std::string> location,
                                    RecoveryReason)>
      runConnect;
};

// The queued operation. A pipeline failure still releases the ticket and is passed on.
async::Future<void> runRecoveryReconnect(RecoveryReconnectHooks hooks, Subscription subscription,
                                         std::optional<std::string> location, RecoveryTicket ticket);

}  // namespace qv
