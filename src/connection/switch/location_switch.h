#pragma once
// Changing a session from outside the connect button.
//
//   auto shown = selectLocation(container, "Frankfurt");          // every location picker
//   auto applied = reconnectToApply(container, ConnectSource::transportSwitch);  // a setting
//   auto restarted = restartSession(container, subscription, ConnectSource::picker);
//
// A pick is always remembered for the current subscription and shown at once; on a live tunnel
// the live switcher reconnects to it after the picks settle. A setting that only a new core can
// apply restarts a connected session, keeping the kill switch armed across the gap.

#include <string>

#include "connection/errors/connect_source.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// False only when the tunnel is live and there is no subscription to rebuild it on the pick.
async::Future<bool> selectLocation(state::ProviderContainer& container, std::string location,
                                   ConnectSource source = ConnectSource::user);

// After the queued operations: restarts a connected session on the current subscription.
// Nothing happens while the session is down, stopping or being disconnected.
async::Future<void> reconnectToApply(state::ProviderContainer& container, ConnectSource source);

// Stops the session with the kill switch kept, then connects `subscription` again; the connect
// chooses the location (the remembered one first). Completes when the new connect has run.
async::Future<void> restartSession(state::ProviderContainer& container, Subscription subscription,
                                   ConnectSource source);

// The picker's switch to another subscription while a session runs: restartSession with the
// source picker, unless the controller is gone or quitting, a disconnect of the user's is
// pending, or the user stopped a session that is no longer on its way up or down.
async::Future<void> switchSessionToSubscription(state::ProviderContainer& container, Subscription subscription);

}  // namespace qv
