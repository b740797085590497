#pragma once
// After money moved (a payment came back, a balance or subscription event): the signed-in
// user is fetched again for the balances, and the payment history loads again.

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// Starts both and returns at once; a failed user fetch is the session controller's to handle.
void refreshWalletAfterPayment(state::ProviderContainer& container);
// The same, completing once the user's answer is in (never failing): for a caller that
// coalesces a burst of requests on it.
async::Future<void> refreshWallet(state::ProviderContainer& container);

}  // namespace qv
