#pragma once
// The payment endpoints of the service API that the client reads, through the service client
// (its headers, token refresh and retries), with the run's pending payments beside them.
// Every failure is an ApiException.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/billing/payments/pending_payments.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/billing/payment_records.h"

namespace qv {

inline constexpr std::string_view kPaymentHistoryPath = "/api/web-payments/history";
inline constexpr std::string_view kCreatePaymentPath = "/api/web-payments/create";
inline constexpr std::string_view kPaymentSystemsPath = "/api/web-payments/systems";
// The account site's page a payment provider sends the browser back to.
inline constexpr std::string_view kPaymentReturnPage = "/payment-complete";
inline constexpr int kPaymentHistoryPageSize = 20;

class PaymentsApi {
 public:
  PaymentsApi(std::shared_ptr<ApiClient> client, std::shared_ptr<PendingPayments> pending)
      : client_(std::move(client)), pending_(std::move(pending)) {}

  // What createPayment sends besides the amount, the system and the purpose.
  struct PaymentFor {
    std::optional<std::int64_t> tariffId;
    std::optional<std::int64_t> pricingPlanId;
    std::optional<std::int64_t> devicesCount;
    std::optional<std::int64_t> subscriptionId;
  };

  // A payment page at the provider, for `amount` roubles; a payment the service made (success
  // with an id) is recorded among the run's pending payments. The answer comes back as it
  // came: what a missing link means is the caller's to say.
  async::Future<CreatePaymentResponse> createPayment(std::string idempotencyKey, std::string paymentSystemId,
                                                     PaymentPurpose purpose, double amount, PaymentFor paymentFor = {});
  async::Future<std::vector<PaymentSystemInfo>> fetchPaymentSystems();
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

class PaymentSystemsNotifier : public state::AsyncNotifier<std::vector<PaymentSystemInfo>> {
 public:
  async::Future<std::vector<PaymentSystemInfo>> build() override;
};
// The systems the user may pay with: loaded once, again only when the payments handle is
// rebuilt; a failed load stays failed until then.
extern const state::AsyncNotifierProvider<PaymentSystemsNotifier> paymentSystemsProvider;

}  // namespace qv
