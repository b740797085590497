#pragma once
// The payment endpoints of the service API that the client reads, through the service client
// (its headers, token refresh and retries), with the run's pending payments beside them.
// Every failure is an ApiException.

#include <memory>
#include <string_view>

#include "features/billing/payments/pending_payments.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/billing/payment_records.h"

namespace qv {

inline constexpr std::string_view kPaymentHistoryPath = "/api/web-payments/history";
inline constexpr int kPaymentHistoryPageSize = 20;

class PaymentsApi {
 public:
  PaymentsApi(std::shared_ptr<ApiClient> client, std::shared_ptr<PendingPayments> pending)
      : client_(std::move(client)), pending_(std::move(pending)) {}

  // One page of the account's payments, newest first: 20 from `offset`.
  async::Future<PaymentHistoryResponse> fetchPaymentHistory(int offset = 0);
  PendingPayments& pendingPayments() { return *pending_; }

 private:
  std::shared_ptr<ApiClient> client_;
  std::shared_ptr<PendingPayments> pending_;
};

class PaymentsApiNotifier : public state::AsyncNotifier<std::shared_ptr<PaymentsApi>> {
 public:
  async::Future<std::shared_ptr<PaymentsApi>> build() override;
};
// Rebuilt with the service client.
extern const state::AsyncNotifierProvider<PaymentsApiNotifier> paymentsApiProvider;

}  // namespace qv
