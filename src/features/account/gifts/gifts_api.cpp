/*
 * Sends the requests that buy, activate and list gifts, and builds a gift's link and title.
 * GiftsApiNotifier waits for the service client and wraps it in a GiftsApi, which
 * GiftHistoryNotifier awaits in turn to load the list. The link and title functions need no
 * request.
 */
#include "features/account/gifts/gifts_api.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "features/account/gifts/gift_texts.h"
#include "features/billing/purchase/purchase_engine.h"
#include "service/api/api_request.h"
#include "shell/l10n/app_l.h"

namespace qv {

async::Future<GiftInfo> GiftsApi::createGift(std::int64_t tariffId, std::int64_t pricingPlanId,
                                             std::optional<std::int64_t> devicesCount,
                                             std::optional<std::string> recipientName,
                                             std::optional<std::string> message, bool useBonus,
                                             std::string idempotencyKey) {
  // An ordered object keeps the fields in the order they are added; a plain json object would sort
  // them by name. The screen's test compares the body as text, so the order counts.
  nlohmann::ordered_json body;
  body["tariff_id"] = tariffId;
  body["pricing_plan_id"] = pricingPlanId;
  // An absent value leaves its field out instead of sending null. A traffic plan is bought this
  // way, without a device count.
  if (devicesCount) body["devices_count"] = *devicesCount;
  if (recipientName) body["recipient_name"] = *recipientName;
  if (message) body["message"] = *message;
  body["use_bonus"] = useBonus;
  // The key travels in the request options, not in the body. The caller chooses it and must pass
  // the same one again to repeat a purchase whose answer was lost.
  auto posting = client_->http().post(std::string(kGiftsPath), http::JsonBody{std::move(body)},
                                      idempotencyOptions(std::move(idempotencyKey)));
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return readCreatedGiftAnswer(answer); });
  co_return co_await reading;
}

async::Future<GiftActivateResult> GiftsApi::activateGift(std::string giftCode) {
  nlohmann::ordered_json body;
  body["gift_code"] = std::move(giftCode);
  auto posting = client_->http().post(std::string(kActivateGiftPath), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(posting, [](const nlohmann::json& answer) { return GiftActivateResult::fromJson(answer); });
  co_return co_await reading;
}

async::Future<GiftHistory> GiftsApi::listGifts() {
  http::Request options;
  // One page from the start is requested, so gifts beyond the limit are not in the history.
  options.query = {{"limit", std::to_string(kGiftListLimit)}, {"offset", "0"}};
  auto fetching = client_->http().get(std::string(kGiftsPath), std::move(options));
  // An empty body is an empty history, not a failure.
  auto reading = runApiRequest(fetching, [](const nlohmann::json& answer) { return readGiftListAnswer(answer); });
  co_return co_await reading;
}

async::Future<std::shared_ptr<GiftsApi>> GiftsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<GiftsApi>(client);
}

const state::AsyncNotifierProvider<GiftsApiNotifier> giftsApiProvider = state::asyncNotifierProvider<GiftsApiNotifier>();

async::Future<GiftHistory> GiftHistoryNotifier::build() {
  auto waiting = ref().watch(giftsApiProvider.future());
  std::shared_ptr<GiftsApi> api = co_await waiting;
  auto listing = api->listGifts();
  co_return co_await listing;
}

const state::AsyncNotifierProvider<GiftHistoryNotifier> giftHistoryProvider =
    state::asyncNotifierProvider<GiftHistoryNotifier>();

std::string giftLinkFor(std::string_view giftCode, std::string_view siteUrl) {
  while (!siteUrl.empty() && siteUrl.back() == '/') siteUrl.remove_suffix(1);
  // The GLib call needs a terminated string, which a string_view doesn't promise.
  const std::string code(giftCode);
  // What a URI component keeps as it stands: letters, digits and -_.!~*'().
  gchar* escaped = g_uri_escape_string(code.c_str(), "!*'()", FALSE);
  std::string link(siteUrl);
  link += "/gift/";
  link += escaped;
  // GLib hands over ownership of the escaped text, so it is freed once it has been copied into the
  // link.
  g_free(escaped);
  return link;
}

std::string giftLinkFor(state::ProviderContainer& container, std::string_view giftCode) {
  return giftLinkFor(giftCode, container.read(apiEndpointProvider).siteUrl);
}

std::string giftTitle(const GiftInfo& gift, const AppL& texts) {
  const GiftTexts& t = giftTexts.pick(texts);
  const std::string name = gift.tariffName ? *gift.tariffName : std::string(t.gift);
  // A known traffic limit ends the title here: 50 GB with 1 device and 30 days gives "Traffic · 50
  // GB".
  if (gift.tariffType == "traffic_based" && gift.trafficLimitGb) {
    return name + " · " + std::to_string(*gift.trafficLimitGb) + " " + std::string(t.gigabytes);
  }
  std::string title = name;
  // A count of zero is left out like a missing one, giving "Gift · 30 d".
  if (gift.devicesCount && *gift.devicesCount > 0) {
    title += " · " + std::to_string(*gift.devicesCount) + " " +
             pluralText(texts.localeName(), *gift.devicesCount, t.deviceUnit);
  }
  if (gift.duration > 0) title += " · " + std::to_string(gift.duration) + " " + std::string(t.days);
  return title;
}

}  // namespace qv
