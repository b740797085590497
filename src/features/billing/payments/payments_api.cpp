/*
 * Turns calls into requests to the service and decodes the JSON answers, then exposes the result
 * through two providers. Each method follows the same path: send through the shared client, let
 * requestJsonObject read the body, await the model. createPayment() also notes the new id in the
 * pending payments. The systems provider watches the handle provider, which watches the client, so
 * a new client rebuilds both in turn.
 */
#include "features/billing/payments/payments_api.h"

#include <string>

#include "service/api/api_request.h"
#include "service/api/service_endpoint.h"

namespace qv {

// The page size is fixed and only the offset varies: offset 40 asks for limit=20 and offset=40.
async::Future<PaymentHistoryResponse> PaymentsApi::fetchPaymentHistory(int offset) {
  http::Request options;
  options.query = {{"limit", std::to_string(kPaymentHistoryPageSize)}, {"offset", std::to_string(offset)}};
  auto fetching = client_->http().get(std::string(kPaymentHistoryPath), std::move(options));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return PaymentHistoryResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<CreatePaymentResponse> PaymentsApi::createPayment(std::string idempotencyKey, std::string paymentSystemId,
                                                                PaymentPurpose purpose, double amount,
                                                                PaymentFor paymentFor) {
  // The service reads the keys in this order.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // ordered_json keeps the keys as inserted, where plain json would sort them, so the order of
  // these statements is the order on the wire.
  body["amount"] = amount;
  body["payment_system"] = std::move(paymentSystemId);
  body["payment_purpose"] = std::string(paymentPurposeText(purpose));
  // An unset id is left out of the body altogether, not sent as null.
  if (paymentFor.tariffId) body["tariff_id"] = *paymentFor.tariffId;
  if (paymentFor.pricingPlanId) body["pricing_plan_id"] = *paymentFor.pricingPlanId;
  if (paymentFor.devicesCount) body["devices_count"] = *paymentFor.devicesCount;
  if (paymentFor.subscriptionId) body["subscription_id"] = *paymentFor.subscriptionId;
  body["return_url"] = client_->endpoint().siteUrl + std::string(kPaymentReturnPage);
  http::Request options;
  // The key comes from the caller, so whoever repeats a payment decides whether it counts as the
  // same one.
  options.headers.set("X-Idempotency-Key", std::move(idempotencyKey));
  auto posting = client_->http().post(std::string(kCreatePaymentPath), http::JsonBody{std::move(body)}, std::move(options));
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return CreatePaymentResponse::fromJson(answer); });
  CreatePaymentResponse response = co_await reading;
  // Both conditions are needed, as an id may come with a refusal and a success without an id. An
  // answer that cannot be decoded throws above and records nothing.
  if (response.success && response.paymentId) pending_->record(*response.paymentId);
  co_return response;
}

async::Future<std::vector<PaymentSystemInfo>> PaymentsApi::fetchPaymentSystems() {
  auto fetching = client_->http().get(std::string(kPaymentSystemsPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return AvailablePaymentSystemsResponse::fromJson(body); });
  AvailablePaymentSystemsResponse answer = co_await reading;
  // A member of a local is not moved on return by itself, so the move spares a copy of the list.
  co_return std::move(answer.systems);
}

async::Future<std::vector<PaymentSystemInfo>> PaymentSystemsNotifier::build() {
  auto waiting = ref().watch(paymentsApiProvider.future());
  std::shared_ptr<PaymentsApi> api = co_await waiting;
  auto fetching = api->fetchPaymentSystems();
  // A failed fetch is rethrown here and becomes the provider's error state; there is no retry at
  // this level.
  co_return co_await fetching;
}

const state::AsyncNotifierProvider<PaymentSystemsNotifier> paymentSystemsProvider =
    state::asyncNotifierProvider<PaymentSystemsNotifier>();

async::Future<std::shared_ptr<PaymentsApi>> PaymentsApiNotifier::build() {
  // Read, not watched: a new client gives a new PaymentsApi around the same pending payments, so
  // ids recorded earlier are kept.
  auto pending = ref().read(pendingPaymentsProvider);
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<PaymentsApi>(client, pending);
}

const state::AsyncNotifierProvider<PaymentsApiNotifier> paymentsApiProvider =
    state::asyncNotifierProvider<PaymentsApiNotifier>();

}  // namespace qv
