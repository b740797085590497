#pragma once
// The service's gifts: buying one for somebody else, activating one received, and the list of
// those bought; the link that carries a gift and the one-line title the screens show of it.
//
//   auto api = co_await container.read(giftsApiProvider.future());
//   GiftInfo gift = co_await api->createGift(3, 31, 2, "Anna", std::nullopt, false, key);
//   const std::string link = giftLinkFor(gift.giftCode, siteUrlOf(container));
//   container.invalidate(giftHistoryProvider);                 // fetched again when watched

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/account/gift_records.h"

namespace qv {

class AppL;

inline constexpr std::string_view kGiftsPath = "/api/gifts/";
inline constexpr std::string_view kActivateGiftPath = "/api/gifts/activate";
// One page of the list: the first gifts in the service's order.
inline constexpr int kGiftListLimit = 50;

// The list answer of the service; its reading rules are the record's.
using GiftHistory = GiftListAnswer;

class GiftsApi {
 public:
  explicit GiftsApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // POSTs the purchase with its members in the service's order ("devices_count",
  // "recipient_name" and "message" only when given) and "X-Idempotency-Key". An answer without
  // a "gift" object is the server error "Malformed gift create response".
  async::Future<GiftInfo> createGift(std::int64_t tariffId, std::int64_t pricingPlanId,
                                     std::optional<std::int64_t> devicesCount, std::optional<std::string> recipientName,
                                     std::optional<std::string> message, bool useBonus, std::string idempotencyKey);
  async::Future<GiftActivateResult> activateGift(std::string giftCode);
  // An empty body reads as an empty history.
  async::Future<GiftHistory> listGifts();

 private:
  std::shared_ptr<ApiClient> client_;
};

class GiftsApiNotifier : public state::AsyncNotifier<std::shared_ptr<GiftsApi>> {
 public:
  async::Future<std::shared_ptr<GiftsApi>> build() override;
};
// Rebuilt with the service client.
extern const state::AsyncNotifierProvider<GiftsApiNotifier> giftsApiProvider;

class GiftHistoryNotifier : public state::AsyncNotifier<GiftHistory> {
 public:
  async::Future<GiftHistory> build() override;
};
// Read when first watched and again after each invalidation: a purchase, a lost purchase
// answer, an activation, a retry, a pull, the realtime "gift_received".
extern const state::AsyncNotifierProvider<GiftHistoryNotifier> giftHistoryProvider;

// The account site's address, then "/gift/", then the code encoded as one URI component (a
// "/" as %2F, a blank as %20), so that activation reads back exactly this code.
std::string giftLinkFor(std::string_view giftCode, std::string_view siteUrl);
// The link on the site of the container's endpoint.
std::string giftLinkFor(state::ProviderContainer& container, std::string_view giftCode);

// "Traffic · 50 GB" for a traffic gift with its limit; otherwise the name, the devices and the
// days that are known ("Standard · 3 devices · 30 d").
std::string giftTitle(const GiftInfo& gift, const AppL& texts);

}  // namespace qv
