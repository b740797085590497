#pragma once
// The referral programme's reads: the user's figures and the users they invited, 20 a page.
//
//   auto stats = co_await container.read(referralStatsProvider.future());
//   auto more = container.read(invitedUsersProvider.notifier())->loadNextPage();

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "features/account/paged/paged_list.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/billing/referral_records.h"

namespace qv {

inline constexpr std::string_view kReferralStatsPath = "/api/web-auth/referrals/stats";
inline constexpr std::string_view kReferralInvitedPath = "/api/web-auth/referrals/invited";
inline constexpr std::string_view kBonusConvertPath = "/api/web-auth/referrals/convert";
inline constexpr std::string_view kInvitedLogLabel = "Referrals invited";

class ReferralsApi {
 public:
  explicit ReferralsApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // An empty or unreadable answer is a server error, like any refusal an ApiException.
  async::Future<ReferralStats> fetchReferralStats();
  async::Future<InvitedListResponse> getInvitedList(std::int64_t offset);
  // Moves `amount` roubles of bonuses to the balance. A 2xx answer whose "success" is false is
  // a refusal: an ApiClientException with its "message" (empty when it has none).
  async::Future<BonusConversion> convertBonuses(std::string idempotencyKey, double amount);

 private:
  std::shared_ptr<ApiClient> client_;
};

class ReferralsApiNotifier : public state::AsyncNotifier<std::shared_ptr<ReferralsApi>> {
 public:
  async::Future<std::shared_ptr<ReferralsApi>> build() override;
};
extern const state::AsyncNotifierProvider<ReferralsApiNotifier> referralsApiProvider;

class ReferralStatsNotifier : public state::AsyncNotifier<ReferralStats> {
 public:
  async::Future<ReferralStats> build() override;
};
extern const state::AsyncNotifierProvider<ReferralStatsNotifier> referralStatsProvider;

// The end comes with an empty page or once the offset and the page reach "total".
PageResult<InvitedUser> invitedPageOf(std::int64_t offset, InvitedListResponse answer);

class InvitedUsersNotifier : public PagedListNotifier<InvitedUser, ReferralsApi> {
 public:
  InvitedUsersNotifier();
};
extern const state::AsyncNotifierProvider<InvitedUsersNotifier> invitedUsersProvider;

// The bonus an invitee has brought, in kopecks: the payments counted in whole kopecks, times
// the percentage, rounded down. Counting in roubles would lose a kopeck to binary fractions
// (0.29 × 100 is 28.999…).
std::int64_t inviteeBonusKopecks(double totalPayments, std::int64_t bonusPercentage);

}  // namespace qv
