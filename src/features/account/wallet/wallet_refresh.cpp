/*
 * Starts reading the user again and marks the payment history stale without waiting for that read;
 * the returned future covers the user only.
 */
#include "features/account/wallet/wallet_refresh.h"

#include "auth/session/session_controller.h"
#include "features/billing/payments/payment_history.h"

namespace qv {

void refreshWalletAfterPayment(state::ProviderContainer& container) { refreshWallet(container).detach(); }

async::Future<void> refreshWallet(state::ProviderContainer& container) {
  auto user = container.read(sessionProvider.notifier())->refreshCurrentUser();
  container.invalidate(paymentHistoryProvider);
  return user;
}

}  // namespace qv
