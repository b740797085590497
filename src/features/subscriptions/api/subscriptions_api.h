#pragma once
// The service's "/api/web-subscriptions/" endpoints, through the one service client (its
// identity headers, bearer token, refresh on 401 and the retry of a lost GET). Every failure
// of a call is an ApiException; a reply that does not read as the record is the
// ApiServerException "Malformed response: …".
//
//   auto obtaining = container.read(subscriptionsApiProvider.future());
//   std::shared_ptr<SubscriptionsApi> api = co_await obtaining;
//   auto fetching = api->fetchSubscriptionsList();
//   SubscriptionsListResponse page = co_await fetching;
//
// An endpoint of this family is one method here: its path under kSubscriptionsApiPath, the
// request through http() (per-request options for an "X-Idempotency-Key" and the like), and
// the reply read by its record's reader through requestJsonObject (service/api/api_request.h).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/http/http.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/subscriptions/device_records.h"
#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"

namespace qv {

inline constexpr std::string_view kSubscriptionsApiPath = "/api/web-subscriptions/";

class SubscriptionsApi {
 public:
  explicit SubscriptionsApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // GET "/api/web-subscriptions/": the account's subscriptions, as the service lists them.
  async::Future<SubscriptionsListResponse> fetchSubscriptionsList();

  // PATCH "{id}/note" with {"note": note}; none clears the name. The answer's "success" (true
  // when missing) and its "note" (as the message).
  async::Future<GenericSubscriptionResponse> updateSubscriptionNote(std::int64_t subscriptionId,
                                                                    std::optional<std::string> note);

  // GET "{id}/devices": the devices bound to an owned subscription, with its counts.
  async::Future<DevicesListResponse> fetchSubscriptionDevices(std::int64_t subscriptionId);
  // POST "{id}/devices/reset" with {"hwid": hwid}: unbinds that device. A refusal for the used-up
  // removal quota is a RemovalQuotaException (removal_quota.h).
  async::Future<ResetDevicesResponse> resetSubscriptionDevice(std::int64_t subscriptionId, std::string hwid);
  // POST "devices/batch" with {"subscription_ids": […]}, 20 ids a request, each sent once the one
  // before it answered: every answered subscription's devices by id, a later entry of an id
  // replacing an earlier one. No ids: no request. Any request failing fails the whole read.
  async::Future<std::map<std::int64_t, DevicesListResponse>> fetchDevicesBatch(std::vector<std::int64_t> subscriptionIds);
  static constexpr std::size_t kDevicesBatchSize = 20;

  // GET "tariffs": the plan families on sale, in the service's order (routers and trials too).
  async::Future<std::vector<Tariff>> fetchTariffs();
  // POST "calculate-price": the service's quote for one choice. A key that is not given is left
  // out of the body rather than sent as null.
  async::Future<CalculatePriceResponse> calculatePrice(std::int64_t tariffId, std::int64_t pricingPlanId,
                                                       std::optional<std::int64_t> devicesCount = std::nullopt,
                                                       std::optional<std::int64_t> subscriptionId = std::nullopt);
  // POST "" (the list's own path): buys a new subscription from the wallet, under the key.
  async::Future<CreateSubscriptionResponse> createSubscription(std::int64_t tariffId, std::int64_t pricingPlanId,
                                                               std::int64_t devicesCount, bool useBonus,
                                                               std::string idempotencyKey);

  // PATCH "{id}/auto-renew" with {"enabled": enabled}: the value now in force, the answer's
  // "auto_renew" when it is a boolean, else the value sent.
  async::Future<bool> setAutoRenew(std::int64_t subscriptionId, bool enabled);
  // GET "trial/status": whether the account may still take its one free trial, and its terms.
  async::Future<TrialStatus> fetchTrialStatus();
  // POST "trial", no body and no key: the service creates the trial subscription or says why not.
  async::Future<TrialSubscriptionResponse> activateTrial();

  // The service client's HTTP handle, for the endpoints of this family.
  http::Client& http() { return client_->http(); }
  // kSubscriptionsApiPath followed by `rest` ("12/note", "tariffs").
  static std::string pathOf(std::string_view rest);

 private:
  std::shared_ptr<ApiClient> client_;
};

class SubscriptionsApiNotifier : public state::AsyncNotifier<std::shared_ptr<SubscriptionsApi>> {
 public:
  async::Future<std::shared_ptr<SubscriptionsApi>> build() override;
};
// Waits for the service client and is rebuilt with it.
extern const state::AsyncNotifierProvider<SubscriptionsApiNotifier> subscriptionsApiProvider;

}  // namespace qv
