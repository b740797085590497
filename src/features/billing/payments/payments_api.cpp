#include "features/billing/payments/payments_api.h"

#include <string>

#include "service/api/api_request.h"

namespace qv {

async::Future<PaymentHistoryResponse> PaymentsApi::fetchPaymentHistory(int offset) {
  http::Request options;
  options.query = {{"limit", std::to_string(kPaymentHistoryPageSize)}, {"offset", std::to_string(offset)}};
  auto fetching = client_->http().get(std::string(kPaymentHistoryPath), std::move(options));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return PaymentHistoryResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<std::shared_ptr<PaymentsApi>> PaymentsApiNotifier::build() {
  auto pending = ref().read(pendingPaymentsProvider);
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<PaymentsApi>(client, pending);
}

const state::AsyncNotifierProvider<PaymentsApiNotifier> paymentsApiProvider =
    state::asyncNotifierProvider<PaymentsApiNotifier>();

}  // namespace qv
