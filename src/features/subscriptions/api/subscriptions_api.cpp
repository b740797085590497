/*
 * Turns each call of the subscriptions endpoints into one HTTP request and one typed reply. A
 * method builds its path with pathOf or takes the bare base path, starts the request on the shared
 * client, hands that future to requestJsonObject with the reader of its record, and awaits the
 * result. The methods keep no state between calls beyond client_. The notifier at the end makes
 * the object once the service client is ready.
 */
#include "features/subscriptions/api/subscriptions_api.h"

#include <algorithm>

#include "features/subscriptions/api/removal_quota.h"
#include "service/api/api_request.h"

namespace qv {

// The base path already ends in a slash, so `rest` must not begin with one: "12/note" gives
// "/api/web-subscriptions/12/note".
std::string SubscriptionsApi::pathOf(std::string_view rest) {
  std::string path(kSubscriptionsApiPath);
  path += rest;
  return path;
}

async::Future<SubscriptionsListResponse> SubscriptionsApi::fetchSubscriptionsList() {
  // Both futures are named locals, here and in the methods below, so they live in the coroutine
  // frame until the awaited reading has finished.
  auto fetching = client_->http().get(std::string(kSubscriptionsApiPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return SubscriptionsListResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<GenericSubscriptionResponse> SubscriptionsApi::updateSubscriptionNote(std::int64_t subscriptionId,
                                                                                  std::optional<std::string> note) {
  nlohmann::json body = nlohmann::json::object();
  // The key is sent even without a note, as an explicit null, because that null is what clears the
  // name. An empty string is sent as "" and not turned into null.
  body["note"] = note ? nlohmann::json(*note) : nlohmann::json(nullptr);
  auto patching = client_->http().patch(pathOf(std::to_string(subscriptionId) + "/note"), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(patching, [](const nlohmann::json& answer) {
    return GenericSubscriptionResponse::fromNoteAnswer(answer);
  });
  co_return co_await reading;
}

async::Future<DevicesListResponse> SubscriptionsApi::fetchSubscriptionDevices(std::int64_t subscriptionId) {
  auto fetching = client_->http().get(pathOf(std::to_string(subscriptionId) + "/devices"));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return DevicesListResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<ResetDevicesResponse> SubscriptionsApi::resetSubscriptionDevice(std::int64_t subscriptionId, std::string hwid) {
  // The quota wrapper sits between the request and requestJsonObject, so the refusal already is a
  // RemovalQuotaException when the ordinary mapping sees it. Wrapping the reading instead would
  // come too late to tell it apart.
  auto sending = withRemovalQuota(client_->http().post(pathOf(std::to_string(subscriptionId) + "/devices/reset"),
                                                       http::JsonBody{nlohmann::json{{"hwid", std::move(hwid)}}}));
  auto reading = requestJsonObject(sending, [](const nlohmann::json& body) { return ResetDevicesResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<std::map<std::int64_t, DevicesListResponse>> SubscriptionsApi::fetchDevicesBatch(
    std::vector<std::int64_t> subscriptionIds) {
  std::map<std::int64_t, DevicesListResponse> all;
  // Steps through the ids in slices: 45 ids give starts 0, 20 and 40, so requests of 20, 20 and 5.
  // An empty list never enters the loop and returns an empty map.
  for (std::size_t from = 0; from < subscriptionIds.size(); from += kDevicesBatchSize) {
    const auto first = subscriptionIds.begin() + static_cast<std::ptrdiff_t>(from);
    // The minimum stops the last slice at the end of the vector: for 45 ids the third one ends at
    // 45, not at 60.
    const auto last = subscriptionIds.begin() + static_cast<std::ptrdiff_t>(std::min(from + kDevicesBatchSize, subscriptionIds.size()));
    nlohmann::json body{{"subscription_ids", std::vector<std::int64_t>(first, last)}};
    auto sending = client_->http().post(pathOf("devices/batch"), http::JsonBody{std::move(body)});
    auto reading = requestJsonObject(sending, [](const nlohmann::json& answer) { return readDevicesBatch(answer); });
    // Awaiting inside the loop keeps one request in flight at a time. An exception here leaves the
    // coroutine, and the slices already gathered in `all` are dropped with it.
    auto chunk = co_await reading;
    for (auto& [id, devices] : chunk) all.insert_or_assign(id, std::move(devices));
  }
  co_return all;
}

async::Future<std::vector<Tariff>> SubscriptionsApi::fetchTariffs() {
  auto fetching = client_->http().get(pathOf("tariffs"));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return readTariffsAnswer(body); });
  co_return co_await reading;
}

async::Future<TrialStatus> SubscriptionsApi::fetchTrialStatus() {
  auto fetching = client_->http().get(pathOf("trial/status"));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return TrialStatus::fromJson(body); });
  co_return co_await reading;
}

async::Future<TrialSubscriptionResponse> SubscriptionsApi::activateTrial() {
  auto posting = client_->http().post(pathOf("trial"));
  auto reading =
      requestJsonObject(posting, [](const nlohmann::json& body) { return TrialSubscriptionResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<CalculatePriceResponse> SubscriptionsApi::calculatePrice(std::int64_t tariffId, std::int64_t pricingPlanId,
                                                                     std::optional<std::int64_t> devicesCount,
                                                                     std::optional<std::int64_t> subscriptionId) {
  // An ordered_json keeps the keys in the order they are added here, where a plain json object
  // would sort them by name.
  nlohmann::ordered_json body{{"tariff_id", tariffId}, {"pricing_plan_id", pricingPlanId}};
  // Presence is tested, not the value, so a count of 0 is still sent.
  if (devicesCount) body["devices_count"] = *devicesCount;
  if (subscriptionId) body["subscription_id"] = *subscriptionId;
  auto posting = client_->http().post(pathOf("calculate-price"), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return CalculatePriceResponse::fromJson(answer); });
  co_return co_await reading;
}

async::Future<CreateSubscriptionResponse> SubscriptionsApi::createSubscription(std::int64_t tariffId,
                                                                             std::int64_t pricingPlanId,
                                                                             std::int64_t devicesCount, bool useBonus,
                                                                             std::string idempotencyKey) {
  nlohmann::ordered_json body{{"tariff_id", tariffId},
                              {"pricing_plan_id", pricingPlanId},
                              {"devices_count", devicesCount},
                              {"use_bonus", useBonus}};
  http::Request options;
  // The key travels as a header of this one request and is neither made nor kept here. A caller
  // repeating the same purchase must pass the same key again for the service to recognise the
  // repeat.
  options.headers.set("X-Idempotency-Key", std::move(idempotencyKey));
  auto posting = client_->http().post(std::string(kSubscriptionsApiPath), http::JsonBody{std::move(body)}, std::move(options));
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return CreateSubscriptionResponse::fromJson(answer); });
  co_return co_await reading;
}

async::Future<bool> SubscriptionsApi::setAutoRenew(std::int64_t subscriptionId, bool enabled) {
  auto patching = client_->http().patch(pathOf(std::to_string(subscriptionId) + "/auto-renew"),
                                        http::JsonBody{nlohmann::json{{"enabled", enabled}}});
  // `enabled` is captured by value, as the reader needs it only once the answer has arrived.
  auto reading = requestJsonObject(patching, [enabled](const nlohmann::json& answer) {
    const auto value = answer.find("auto_renew");
    // The type is checked before get<bool>(), which would throw on a string, a number or null. An
    // answer of {"auto_renew": "yes"} therefore returns the value sent.
    return value != answer.end() && value->is_boolean() ? value->get<bool>() : enabled;
  });
  co_return co_await reading;
}

async::Future<std::shared_ptr<SubscriptionsApi>> SubscriptionsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  // If the client fails to build, its exception passes through this co_await and this provider
  // fails too. After a rebuild, holders of the earlier shared_ptr still use the earlier client.
  auto client = co_await waiting;
  co_return std::make_shared<SubscriptionsApi>(client);
}

const state::AsyncNotifierProvider<SubscriptionsApiNotifier> subscriptionsApiProvider =
    state::asyncNotifierProvider<SubscriptionsApiNotifier>();

}  // namespace qv
