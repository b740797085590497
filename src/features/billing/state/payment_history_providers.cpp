/*
 * Defines the provider through which the rest of the program reaches the payment history.
 */
#include "features/billing/state/payment_history.h"

namespace qv {

const state::AsyncNotifierProvider<PaymentHistoryNotifier> paymentHistoryProvider =
    state::asyncNotifierProvider<PaymentHistoryNotifier>();

}  // namespace qv
