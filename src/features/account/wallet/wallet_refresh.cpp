#include "features/account/wallet/wallet_refresh.h"

#include "auth/session/session_controller.h"
#include "features/billing/state/payment_history.h"

namespace qv {

void refreshWalletAfterPayment(state::ProviderContainer& container) {
  container.read(sessionProvider.notifier())->refreshCurrentUser().detach();
  container.invalidate(paymentHistoryProvider);
}

}  // namespace qv
