/*
 * Reads the referral figures and the invited users from the service, and posts the transfer of
 * bonuses to the balance. The providers build on one another: the API object waits for the service
 * client, and the statistics and the paged invitee list wait for the API object. Answers become
 * typed records here, and the invitee bonus is worked out in whole kopecks.
 */
#include "features/account/referrals/referrals_api.h"

#include <cmath>
#include <string>
#include <utility>

#include "service/api/api_request.h"

namespace qv {

async::Future<ReferralStats> ReferralsApi::fetchReferralStats() {
  auto fetching = client_->http().get(std::string(kReferralStatsPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return ReferralStats::fromJson(body); });
  co_return co_await reading;
}

async::Future<InvitedListResponse> ReferralsApi::getInvitedList(std::int64_t offset) {
  http::Request options;
  options.query = {{"limit", std::to_string(kPageSize)}, {"offset", std::to_string(offset)}};
  auto fetching = client_->http().get(std::string(kReferralInvitedPath), std::move(options));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return InvitedListResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<BonusConversion> ReferralsApi::convertBonuses(std::string idempotencyKey, double amount) {
  nlohmann::json body;
  // Rounded to whole kopecks before sending: 12.3456 becomes 1235 / 100, that is 12.35.
  body["amount"] = std::round(amount * 100) / 100;
  http::Request options;
  options.headers.set("X-Idempotency-Key", std::move(idempotencyKey));
  auto posting = client_->http().post(std::string(kBonusConvertPath), http::JsonBody{std::move(body)}, std::move(options));
  auto reading = runApiRequest(posting, [](const nlohmann::json& answer) {
    // A success reported as a refusal must not close the sheet as if the bonuses had moved.
    if (answer.is_object()) {
      const auto success = answer.find("success");
      // Just an explicit boolean false is a refusal. A missing "success", or one of another type,
      // goes on to fromJson.
      if (success != answer.end() && success->is_boolean() && !success->get<bool>()) {
        const auto message = answer.find("message");
        throw ApiClientException(message != answer.end() && message->is_string() ? message->get<std::string>() : "", 200);
      }
    }
    return BonusConversion::fromJson(answer);
  });
  co_return co_await reading;
}

async::Future<std::shared_ptr<ReferralsApi>> ReferralsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<ReferralsApi>(client);
}

const state::AsyncNotifierProvider<ReferralsApiNotifier> referralsApiProvider =
    state::asyncNotifierProvider<ReferralsApiNotifier>();

async::Future<ReferralStats> ReferralStatsNotifier::build() {
  auto waiting = ref().watch(referralsApiProvider.future());
  std::shared_ptr<ReferralsApi> api = co_await waiting;
  auto fetching = api->fetchReferralStats();
  co_return co_await fetching;
}

const state::AsyncNotifierProvider<ReferralStatsNotifier> referralStatsProvider =
    state::asyncNotifierProvider<ReferralStatsNotifier>();

PageResult<InvitedUser> invitedPageOf(std::int64_t offset, InvitedListResponse answer) {
  // The count is taken before the items are moved out. With offset 20, one item and a total of 21,
  // 20 + 1 reaches the total and the list ends.
  const auto count = static_cast<std::int64_t>(answer.items.size());
  const bool end = count == 0 || offset + count >= answer.total;
  return {std::move(answer.items), end};
}

namespace {

// The limit goes unused because getInvitedList sends kPageSize itself.
async::Future<PageResult<InvitedUser>> fetchInvitedPage(ReferralsApi& api, int /*limit*/, std::int64_t offset) {
  auto fetching = api.getInvitedList(offset);
  InvitedListResponse answer = co_await fetching;
  co_return invitedPageOf(offset, std::move(answer));
}

}  // namespace

InvitedUsersNotifier::InvitedUsersNotifier()
    : PagedListNotifier(clientWaitOf(referralsApiProvider), fetchInvitedPage, std::string(kInvitedLogLabel)) {}

const state::AsyncNotifierProvider<InvitedUsersNotifier> invitedUsersProvider =
    state::asyncNotifierProvider<InvitedUsersNotifier>();

std::int64_t inviteeBonusKopecks(double totalPayments, std::int64_t bonusPercentage) {
  // Written as !(x > 0) so that NaN is turned away too. Infinity has to go before llround, which
  // has no defined result for it.
  if (!(totalPayments > 0) || bonusPercentage <= 0 || !std::isfinite(totalPayments)) return 0;
  // 10.05 at 7%: 1005 kopecks × 7 = 7035, and the integer division by 100 leaves 70.
  const auto paid = static_cast<std::int64_t>(std::llround(totalPayments * 100));
  return paid * bonusPercentage / 100;
}

}  // namespace qv
