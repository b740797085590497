/*
 * Turns the sharing calls into HTTP requests through the service client and reads the JSON answers
 * into typed records. A call builds its path with idPath or pathOf, starts the request, and hands
 * it with a reader to requestJsonObject, or to runApiRequest where an answer without a body is
 * allowed. The providers further down stack on this: the api handle waits for the client, the
 * three read functions wait for the handle, and the families keep their answers by subscription
 * id. subscriptionByIdProvider sends nothing itself; it searches the list held by
 * subscriptionsProvider.
 */
#include "features/subscriptions/sharing/subscription_shares_api.h"

#include "features/subscriptions/api/removal_quota.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/api_request.h"

namespace qv {

namespace {

// No slash is added between the parts, so `area` has to end in one and `tail` has to begin with
// one: "/participants/", 501 and "/leave" give
// "/api/web-subscription-shares/participants/501/leave".
std::string idPath(std::string_view area, std::int64_t id, std::string_view tail = "") {
  std::string path(area);
  path += std::to_string(id);
  path += tail;
  return SubscriptionSharesApi::pathOf(path);
}

// T cannot be deduced and has to be named by the caller. The lambda captures nothing, so it may
// outlive this call.
template <class T>
auto readerOf() {
  return [](const nlohmann::json& body) { return T::fromJson(body); };
}

}  // namespace

// Appends `rest` as it stands, without escaping.
std::string SubscriptionSharesApi::pathOf(std::string_view rest) {
  std::string path(kSubscriptionSharesApiPath);
  path += rest;
  return path;
}

// The request and its answer are named locals, so they live in the coroutine's frame until the
// wait is over.
async::Future<ShareInfo> SubscriptionSharesApi::fetchShareInfo(std::int64_t subscriptionId) {
  auto fetching = client_->http().get(idPath("/", subscriptionId, "/share-info"));
  auto answering = requestJsonObject(fetching, readerOf<ShareInfo>());
  co_return co_await answering;
}

// A list answer without a body reads as one without the list: empty.
async::Future<std::vector<InviteInfo>> SubscriptionSharesApi::fetchInvites(std::int64_t subscriptionId) {
  auto fetching = client_->http().get(idPath("/", subscriptionId, "/invites"));
  // runApiRequest lets an answer without a body through to the reader, where requestJsonObject
  // would fail it as "Empty response".
  auto answering = runApiRequest(fetching, [](const nlohmann::json& body) { return readInvitesAnswer(body); });
  co_return co_await answering;
}

async::Future<std::vector<ParticipantInfo>> SubscriptionSharesApi::fetchParticipants(std::int64_t subscriptionId) {
  auto fetching = client_->http().get(idPath("/", subscriptionId, "/participants"));
  // A missing list is empty here too, but one element that does not read as its record fails the
  // whole call.
  auto answering = runApiRequest(fetching, [](const nlohmann::json& body) { return readParticipantsAnswer(body); });
  co_return co_await answering;
}

async::Future<CreateInviteResult> SubscriptionSharesApi::postInvite(std::int64_t subscriptionId, std::int64_t deviceLimit,
                                                                    std::string idempotencyKey,
                                                                    std::optional<std::string> label) {
  // ordered_json sends the keys in the order they are added: a limit of 1 with the label "Family"
  // goes out as {"device_limit":1,"label":"Family"}.
  nlohmann::ordered_json body{{"device_limit", deviceLimit}};
  if (label && !label->empty()) body["label"] = std::move(*label);
  http::Request options;
  // A retry has to bring the key of the first attempt; under a fresh key the service makes another
  // invite.
  options.headers.set("X-Idempotency-Key", std::move(idempotencyKey));
  auto posting = client_->http().post(idPath("/", subscriptionId, "/invites"), http::JsonBody{std::move(body)}, std::move(options));
  auto answering = requestJsonObject(posting, readerOf<CreateInviteResult>());
  co_return co_await answering;
}

async::Future<InvitePreviewResult> SubscriptionSharesApi::fetchInvitePreview(std::string code) {
  // The code travels in the JSON body and not in the path, which pathOf would not escape.
  auto posting = client_->http().post(pathOf("/preview"), http::JsonBody{{{"code", std::move(code)}}});
  auto answering = requestJsonObject(posting, readerOf<InvitePreviewResult>());
  co_return co_await answering;
}

// Both strings are taken by value, so the caller's own may go away while the claim runs.
async::Future<ClaimResult> SubscriptionSharesApi::postInviteClaim(std::string code, std::string idempotencyKey) {
  http::Request options;
  options.headers.set("X-Idempotency-Key", std::move(idempotencyKey));
  auto posting = client_->http().post(pathOf("/claim"), http::JsonBody{{{"code", std::move(code)}}}, std::move(options));
  auto answering = requestJsonObject(posting, readerOf<ClaimResult>());
  co_return co_await answering;
}

async::Future<ShareActionResult> SubscriptionSharesApi::deleteInvite(std::int64_t inviteId) {
  auto deleting = client_->http().del(idPath("/invites/", inviteId));
  auto answering = requestJsonObject(deleting, readerOf<ShareActionResult>());
  co_return co_await answering;
}

async::Future<UpdateParticipantResult> SubscriptionSharesApi::patchParticipantLimit(std::int64_t seatId,
                                                                                    std::int64_t deviceLimit) {
  // The limit is the seat's new total, not a difference: 3 sent for a seat of two makes it three.
  auto patching = client_->http().patch(idPath("/participants/", seatId), http::JsonBody{{{"device_limit", deviceLimit}}});
  auto answering = requestJsonObject(patching, readerOf<UpdateParticipantResult>());
  co_return co_await answering;
}

async::Future<ShareActionResult> SubscriptionSharesApi::deleteParticipant(std::int64_t seatId) {
  auto deleting = client_->http().del(idPath("/participants/", seatId));
  auto answering = requestJsonObject(deleting, readerOf<ShareActionResult>());
  co_return co_await answering;
}

async::Future<ShareActionResult> SubscriptionSharesApi::postLeaveSeat(std::int64_t seatId) {
  auto posting = client_->http().post(idPath("/participants/", seatId, "/leave"));
  auto answering = requestJsonObject(posting, readerOf<ShareActionResult>());
  co_return co_await answering;
}

async::Future<ShareActionResult> SubscriptionSharesApi::postRemindOwner(std::int64_t seatId) {
  auto posting = client_->http().post(idPath("/participants/", seatId, "/remind-owner"));
  auto answering = requestJsonObject(posting, readerOf<ShareActionResult>());
  co_return co_await answering;
}

async::Future<DevicesListResponse> SubscriptionSharesApi::fetchSeatDevices(std::int64_t seatId) {
  auto fetching = client_->http().get(idPath("/participants/", seatId, "/devices"));
  auto answering = requestJsonObject(fetching, readerOf<DevicesListResponse>());
  co_return co_await answering;
}

async::Future<ResetDevicesResponse> SubscriptionSharesApi::resetSeatDevice(std::int64_t seatId, std::string hwid) {
  // withRemovalQuota wraps the bare request, inside requestJsonObject, so the quota refusal gets
  // its own exception before the answer is read in the general way.
  auto sending = withRemovalQuota(client_->http().post(idPath("/participants/", seatId, "/devices/reset"),
                                                       http::JsonBody{nlohmann::json{{"hwid", std::move(hwid)}}}));
  auto answering = requestJsonObject(sending, readerOf<ResetDevicesResponse>());
  co_return co_await answering;
}

async::Future<std::shared_ptr<SubscriptionSharesApi>> SubscriptionSharesApiNotifier::build() {
  // Watching instead of reading ties the handle to the client: a new client builds a new handle,
  // and the read functions below, which watch the handle, follow it.
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<SubscriptionSharesApi>(client);
}

const state::AsyncNotifierProvider<SubscriptionSharesApiNotifier> subscriptionSharesApiProvider =
    state::asyncNotifierProvider<SubscriptionSharesApiNotifier>();

// `ref` is a reference the coroutine does not own; it is used before the first co_await and not
// after it.
async::Future<ShareInfo> readShareInfo(state::Ref& ref, std::int64_t subscriptionId) {
  auto waiting = ref.watch(subscriptionSharesApiProvider.future());
  // This shared_ptr keeps the api object alive until its request ends, even if the provider drops
  // the handle meanwhile.
  auto api = co_await waiting;
  auto answering = api->fetchShareInfo(subscriptionId);
  co_return co_await answering;
}

async::Future<std::vector<InviteInfo>> readShareInvites(state::Ref& ref, std::int64_t subscriptionId) {
  auto waiting = ref.watch(subscriptionSharesApiProvider.future());
  auto api = co_await waiting;
  auto answering = api->fetchInvites(subscriptionId);
  co_return co_await answering;
}

async::Future<std::vector<ParticipantInfo>> readShareParticipants(state::Ref& ref, std::int64_t subscriptionId) {
  auto waiting = ref.watch(subscriptionSharesApiProvider.future());
  auto api = co_await waiting;
  auto answering = api->fetchParticipants(subscriptionId);
  co_return co_await answering;
}

// The read function is part of the notifier's type. These three families leave out the autoDispose
// that subscriptionByIdProvider has, so an answer stays without a listener.
const FetchedByIdFamily<ShareInfo, readShareInfo> shareInfoProvider =
    state::asyncNotifierFamily<FetchedById<ShareInfo, readShareInfo>, std::int64_t>();
const FetchedByIdFamily<std::vector<InviteInfo>, readShareInvites> shareInvitesProvider =
    state::asyncNotifierFamily<FetchedById<std::vector<InviteInfo>, readShareInvites>, std::int64_t>();
const FetchedByIdFamily<std::vector<ParticipantInfo>, readShareParticipants> shareParticipantsProvider =
    state::asyncNotifierFamily<FetchedById<std::vector<ParticipantInfo>, readShareParticipants>, std::int64_t>();

// The match is exact: "pending_revoke" is found, while "paused" and "Active" are not and count as
// active.
SeatStatus seatStatusOf(const ParticipantInfo& participant) {
  return seatStatusFromText(participant.status).value_or(SeatStatus::active);
}

const state::Family<state::Provider<std::optional<Subscription>>, std::int64_t> subscriptionByIdProvider =
    state::providerFamily<std::int64_t>([](state::Ref& ref, const std::int64_t& id) -> std::optional<Subscription> {
      // The watch comes before the early return, so a list that is still loading brings this back
      // once it has data.
      const auto& list = ref.watch(subscriptionsProvider);
      if (!list.hasData()) return std::nullopt;
      for (const auto& s : list.value()) {
        // Returns a copy, so the result does not point into the watched list.
        if (s.id == id) return s;
      }
      return std::nullopt;
    }).autoDispose();

}  // namespace qv
