#include "features/subscriptions/api/subscriptions_api.h"

#include "service/api/api_request.h"

namespace qv {

std::string SubscriptionsApi::pathOf(std::string_view rest) {
  std::string path(kSubscriptionsApiPath);
  path += rest;
  return path;
}

async::Future<SubscriptionsListResponse> SubscriptionsApi::fetchSubscriptionsList() {
  auto fetching = client_->http().get(std::string(kSubscriptionsApiPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return SubscriptionsListResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<GenericSubscriptionResponse> SubscriptionsApi::updateSubscriptionNote(std::int64_t subscriptionId,
                                                                                  std::optional<std::string> note) {
  nlohmann::json body = nlohmann::json::object();
  body["note"] = note ? nlohmann::json(*note) : nlohmann::json(nullptr);
  auto patching = client_->http().patch(pathOf(std::to_string(subscriptionId) + "/note"), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(patching, [](const nlohmann::json& answer) {
    return GenericSubscriptionResponse::fromNoteAnswer(answer);
  });
  co_return co_await reading;
}

async::Future<std::shared_ptr<SubscriptionsApi>> SubscriptionsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<SubscriptionsApi>(client);
}

const state::AsyncNotifierProvider<SubscriptionsApiNotifier> subscriptionsApiProvider =
    state::asyncNotifierProvider<SubscriptionsApiNotifier>();

}  // namespace qv
