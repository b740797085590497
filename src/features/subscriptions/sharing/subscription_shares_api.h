#pragma once
// The service's sharing endpoints under "/api/web-subscription-shares", through the one service
// client, and the data of a shared subscription that the share screen reads: the seat summary,
// the open invites and the participants, each kept per subscription for the whole run (reopening
// the screen shows the last value at once; the screen invalidates them after a change).
//
//   auto obtaining = container.read(subscriptionSharesApiProvider.future());
//   auto api = co_await obtaining;
//   auto inviting = api->postInvite(subscriptionId, 2, idempotencyKey, std::nullopt);
//   CreateInviteResult made = co_await inviting;            // success false is an answer too
//   container.invalidate(shareInvitesProvider(subscriptionId));
//
// Every failure is an ApiException; an answer that does not read as its record is the server
// error "Malformed response: …", a missing one "Empty response" (the lists read as empty).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/subscriptions/api/fetched_by_id.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/subscriptions/device_records.h"
#include "service/models/subscriptions/share_records.h"

namespace qv {

inline constexpr std::string_view kSubscriptionSharesApiPath = "/api/web-subscription-shares";

class SubscriptionSharesApi {
 public:
  explicit SubscriptionSharesApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // The owner's side, by subscription id.
  async::Future<ShareInfo> fetchShareInfo(std::int64_t subscriptionId);
  async::Future<std::vector<InviteInfo>> fetchInvites(std::int64_t subscriptionId);
  async::Future<std::vector<ParticipantInfo>> fetchParticipants(std::int64_t subscriptionId);
  // The key makes a repeated request the same invite; a label that is none or empty is not sent.
  async::Future<CreateInviteResult> postInvite(std::int64_t subscriptionId, std::int64_t deviceLimit,
                                               std::string idempotencyKey, std::optional<std::string> label);
  async::Future<ShareActionResult> deleteInvite(std::int64_t inviteId);
  async::Future<UpdateParticipantResult> patchParticipantLimit(std::int64_t seatId, std::int64_t deviceLimit);
  async::Future<ShareActionResult> deleteParticipant(std::int64_t seatId);

  // The participant's side, by seat id (a seat's subscription in the participant's own list).
  async::Future<ShareActionResult> postLeaveSeat(std::int64_t seatId);
  async::Future<ShareActionResult> postRemindOwner(std::int64_t seatId);
  async::Future<DevicesListResponse> fetchSeatDevices(std::int64_t seatId);
  // A refusal for the used-up removal quota is a RemovalQuotaException.
  async::Future<ResetDevicesResponse> resetSeatDevice(std::int64_t seatId, std::string hwid);

  // An invitation by its code: what it grants, then taking it. The key makes a repeated claim
  // the same claim for the service.
  async::Future<InvitePreviewResult> fetchInvitePreview(std::string code);
  async::Future<ClaimResult> postInviteClaim(std::string code, std::string idempotencyKey);

  // kSubscriptionSharesApiPath followed by `rest` ("/12/invites").
  static std::string pathOf(std::string_view rest);

 private:
  std::shared_ptr<ApiClient> client_;
};

class SubscriptionSharesApiNotifier : public state::AsyncNotifier<std::shared_ptr<SubscriptionSharesApi>> {
 public:
  async::Future<std::shared_ptr<SubscriptionSharesApi>> build() override;
};
// Waits for the service client; one handle for each client.
extern const state::AsyncNotifierProvider<SubscriptionSharesApiNotifier> subscriptionSharesApiProvider;

async::Future<ShareInfo> readShareInfo(state::Ref& ref, std::int64_t subscriptionId);
async::Future<std::vector<InviteInfo>> readShareInvites(state::Ref& ref, std::int64_t subscriptionId);
async::Future<std::vector<ParticipantInfo>> readShareParticipants(state::Ref& ref, std::int64_t subscriptionId);

extern const FetchedByIdFamily<ShareInfo, readShareInfo> shareInfoProvider;
extern const FetchedByIdFamily<std::vector<InviteInfo>, readShareInvites> shareInvitesProvider;
extern const FetchedByIdFamily<std::vector<ParticipantInfo>, readShareParticipants> shareParticipantsProvider;

// A participant's seat as a SeatStatus: the member of exactly that wire value, else active.
SeatStatus seatStatusOf(const ParticipantInfo& participant);

// The first listed subscription of that id; none while the list loads, after it failed, or when
// it lists none. Goes when nothing watches it.
extern const state::Family<state::Provider<std::optional<Subscription>>, std::int64_t> subscriptionByIdProvider;

}  // namespace qv
