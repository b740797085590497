// The sharing calls and data through the real service client and keyring against the fake
// service's sharing area, signed in as the owner or as the participant of a shared subscription.
#include "features/subscriptions/sharing/subscription_shares_api.h"

#include <gtest/gtest.h>

#include "features/subscriptions/api/removal_quota.h"
#include "features/subscriptions/sharing/sharing_testing.h"
#include "platform/async/errors.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::SharingRig;

// failureOf gives a null pointer when the work succeeded; that case prints as "(none)" instead of
// being asked for a message.
std::string failureText(const std::exception_ptr& failure) { return failure ? async::errorMessage(failure) : "(none)"; }

// The owner's subscription 11 with six devices, one participant on seat 501 holding two.
class OwnerSharingTest : public testing::Test {
 protected:
  // The fake service is filled before startAs, so whatever the client loads first already holds
  // the shared subscription. Of its six devices the seat takes two and the owner one, which leaves
  // the three that the summary reports as available.
  void SetUp() override {
    // `owned` is a copy; the six devices reach the fake only through rig.list below.
    auto owned = rig.account.subscriptions->subscription(11);
    owned["devices_count"] = 6;
    rig.list({owned});
    rig.sharing.share(11, {.maxParticipants = 3});
    rig.sharing.addParticipant(11, 501, 2, "Pavel");
    rig.startAs(SharingRig::kOwner);
    api = rig.sharesApi();
  }
  // Reading the invites is a GET on the same path, so only the POSTs are kept. The bodies are
  // parsed into plain json, whose dump sorts the keys: comparisons show what was sent, not in
  // which order.
  std::vector<nlohmann::json> inviteBodies() {
    std::vector<nlohmann::json> bodies;
    for (const auto& r : rig.account.service->requestsTo(SubscriptionSharesApi::pathOf("/11/invites"))) {
      if (r.method == "POST") bodies.push_back(nlohmann::json::parse(r.body));
    }
    return bodies;
  }

  SharingRig rig;
  std::shared_ptr<SubscriptionSharesApi> api;
};

// One run through the owner's side in which later steps lean on earlier ones: the invites posted
// here make up the list read afterwards, and the failing read at the end is checked against the
// summary read first.
TEST_F(OwnerSharingTest, TheSummaryInvitesAndParticipantsOfASharedSubscription) {
  const ShareInfo info = rig.run(rig.container().read(shareInfoProvider(11).future()));
  EXPECT_TRUE(info.shareable);
  EXPECT_EQ(info.shareableReason, "") << "null reads as empty";
  EXPECT_EQ(info.devicesCount, 6);
  EXPECT_EQ(info.reserved, 2);
  EXPECT_EQ(info.available, 3) << "six, less the seat's two and the owner's one";
  EXPECT_EQ(info.currentParticipants, 1);
  EXPECT_EQ(info.maxParticipants, 3);

  const auto participants = rig.run(rig.container().read(shareParticipantsProvider(11).future()));
  ASSERT_EQ(participants.size(), 1u);
  EXPECT_EQ(participants[0].seatId, 501);
  EXPECT_EQ(participants[0].deviceLimit, 2);
  EXPECT_EQ(participants[0].label, "Pavel");
  EXPECT_EQ(seatStatusOf(participants[0]), SeatStatus::active);
  // This read also puts an empty list in the cache, which the check after the posts relies on.
  EXPECT_TRUE(rig.run(rig.container().read(shareInvitesProvider(11).future())).empty());

  // Invites: the label only when there is one; the same key is the same invite.
  const auto first = rig.run(api->postInvite(11, 1, "key-1", std::nullopt));
  EXPECT_TRUE(first.success);
  ASSERT_TRUE(first.inviteCode.has_value());
  // The label is present but empty, unlike the nullopt of the first call; both have to lead to the
  // same body.
  const auto blank = rig.run(api->postInvite(11, 1, "key-2", std::string()));
  const auto named = rig.run(api->postInvite(11, 1, "key-3", std::string("Family")));
  EXPECT_EQ(named.label, "Family");
  EXPECT_EQ(rig.run(api->postInvite(11, 1, "key-1", std::nullopt)).inviteCode, first.inviteCode);
  // Five is more than the three devices the summary gave as available. The service's own text,
  // "not enough free devices", comes through unchanged.
  const auto tooMany = rig.run(api->postInvite(11, 5, "key-4", std::nullopt));
  EXPECT_FALSE(tooMany.success) << "a refusal is an answer, not a failure";
  EXPECT_EQ(tooMany.message, "Недостаточно свободных устройств");
  const auto bodies = inviteBodies();
  // In the order posted: key-1, key-2, key-3, key-1 again, key-4.
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_EQ(bodies[0].dump(), R"({"device_limit":1})");
  EXPECT_EQ(bodies[1].dump(), R"({"device_limit":1})") << "an empty label is not sent";
  EXPECT_EQ(bodies[2].dump(), R"({"device_limit":1,"label":"Family"})");
  const auto posts = rig.account.service->requestsTo(SubscriptionSharesApi::pathOf("/11/invites"));
  EXPECT_EQ(posts.back().header("X-Idempotency-Key"), "key-4");
  EXPECT_EQ(blank.deviceLimit, 1);

  // The lists stay for the run: a cached value until the screen invalidates it.
  EXPECT_TRUE(rig.container().read(shareInvitesProvider(11)).value().empty());
  // Gives a pending disposal the chance to run; without it the next check would pass for a
  // provider that is about to go.
  async::drainMicrotasks();
  EXPECT_TRUE(rig.container().exists(shareInvitesProvider(11))) << "kept without a listener";
  rig.container().invalidate(shareInvitesProvider(11));
  const auto invites = rig.run(rig.container().read(shareInvitesProvider(11).future()));
  // The repeated key-1 and the refused key-4 added nothing, so five requests left three invites,
  // with "Family" last.
  ASSERT_EQ(invites.size(), 3u);
  EXPECT_EQ(invites[2].label, "Family");

  const auto cancelled = rig.run(api->deleteInvite(invites[0].id));
  EXPECT_TRUE(cancelled.success);
  EXPECT_EQ(cancelled.message, "Приглашение отменено");
  // deleteInvite invalidates no provider, so the count is taken from the fake itself: three less
  // the cancelled one.
  EXPECT_EQ(rig.sharing.invites(11).size(), 2u);

  const auto raised = rig.run(api->patchParticipantLimit(501, 3));
  EXPECT_TRUE(raised.success);
  EXPECT_EQ(raised.seatId, 501);
  EXPECT_EQ(raised.deviceLimit, 3);
  EXPECT_EQ(rig.sharing.seatLimit(501), 3);
  const auto removed = rig.run(api->deleteParticipant(501));
  EXPECT_TRUE(removed.success);
  EXPECT_FALSE(rig.sharing.hasSeat(501));

  // A read that fails holds its error beside the last value.
  rig.sharing.answerWith("/11/share-info", test::Reply::json(503, R"({"detail":"down"})"));
  // The callback is empty; the listener is there so that the provider is watched when it is
  // invalidated and reads again.
  auto watching = rig.container().listen(shareInfoProvider(11), [](const state::AsyncValue<ShareInfo>&) {});
  rig.container().invalidate(shareInfoProvider(11));
  // Polls the state instead of waiting on the future, which would throw the very failure that is
  // looked for.
  ASSERT_TRUE(test::pumpUntil([&] { return rig.container().read(shareInfoProvider(11)).hasError(); }, 30s));
  const auto held = rig.container().read(shareInfoProvider(11));
  ASSERT_NE(held.valueOrNull(), nullptr);
  // Two is the value of the first read, although the seat has since been raised to three and
  // removed.
  EXPECT_EQ(held.valueOrNull()->reserved, 2);
  try {
    // Rethrowing lets the catch clauses check the type: anything but an ApiServerException ends in
    // the last one and fails the test with its text.
    std::rethrow_exception(held.error());
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.status(), 503);
  } catch (...) {
    ADD_FAILURE() << failureText(std::current_exception());
  }
  watching.cancel();
}

// Separates loose answers from malformed ones: an odd or missing list is empty and fractions are
// cut, but a wrong type or a missing required key fails the read. reshape edits the answer the
// fake gives, while answerWith puts another in its place.
TEST_F(OwnerSharingTest, AnswersReadAsTheirRecordsSayOrFailAsMalformed) {
  // No list, null and an object are empty lists, not failures.
  for (const nlohmann::json& odd : {nlohmann::json(), nlohmann::json::object(), nlohmann::json("none")}) {
    // `odd` is captured by copy because the edit runs later, when the request is answered. Its
    // three values are null, an empty object and a string.
    rig.sharing.reshape("/11/participants", [odd](nlohmann::json& a) { a["participants"] = odd; });
    EXPECT_TRUE(rig.run(api->fetchParticipants(11)).empty()) << odd.dump();
  }
  rig.sharing.reshape("/11/participants", [](nlohmann::json& a) { a.erase("participants"); });
  EXPECT_TRUE(rig.run(api->fetchParticipants(11)).empty());
  rig.sharing.answerWith("/11/invites", test::Reply::json(200, ""));
  EXPECT_TRUE(rig.run(api->fetchInvites(11)).empty()) << "no body counts as no list";

  // Seat 501 has fractional numbers and an unknown status, 502 a null label, and 503 a capital
  // letter in its status. All three have to come back, so none of these oddities may drop a seat
  // or fail the list.
  rig.sharing.answerWith("/11/participants", test::Reply::json(200, R"({"participants":[{"seat_id":501,
      "participant_web_user_id":4242.7,"status":"paused","device_limit":2.9},{"seat_id":502,
      "participant_web_user_id":1,"status":"pending_revoke","device_limit":1,"label":null},{"seat_id":503,
      "participant_web_user_id":1,"status":"Active","device_limit":1}]})"));
  const auto read = rig.run(api->fetchParticipants(11));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].deviceLimit, 2) << "cut toward zero";
  EXPECT_EQ(read[0].participantWebUserId, 4242);
  EXPECT_EQ(seatStatusOf(read[0]), SeatStatus::active) << "an unknown status";
  EXPECT_EQ(seatStatusOf(read[1]), SeatStatus::pendingRevoke);
  EXPECT_EQ(seatStatusOf(read[2]), SeatStatus::active) << "another case falls back";
  EXPECT_EQ(read[1].label, std::nullopt);

  // The first body differs from a good one only by the quotes around the 2; the third lacks
  // participant_web_user_id.
  const struct {
    const char* what;
    std::string body;
  } malformed[] = {
      {"a limit as text", R"({"participants":[{"seat_id":501,"participant_web_user_id":1,"status":"active","device_limit":"2"}]})"},
      {"an element that is no object", R"({"participants":[7]})"},
      {"a required key missing", R"({"participants":[{"seat_id":501,"status":"active","device_limit":2}]})"},
  };
  for (const auto& m : malformed) {
    rig.sharing.answerWith("/11/participants", test::Reply::json(200, m.body));
    const auto failure = rig.failureOf(api->fetchParticipants(11));
    try {
      std::rethrow_exception(failure);
    } catch (const ApiServerException& e) {
      // rfind with position 0 looks only at the start of the text, so this asks whether the
      // message begins with the prefix.
      EXPECT_EQ(e.message().rfind("Malformed response: ", 0), 0u) << m.what << ": " << e.message();
      // The exception keeps the HTTP status of the answer, so a malformed one is a server error
      // with status 200.
      EXPECT_EQ(e.status(), 200) << m.what;
    } catch (...) {
      ADD_FAILURE() << m.what << ": " << failureText(std::current_exception());
    }
  }

  // Both keys are optional: the missing flag reads as false and the missing reason as empty text.
  rig.sharing.reshape("/11/share-info", [](nlohmann::json& a) {
    a.erase("owner_devices_unknown");
    a.erase("shareable_reason");
  });
  const auto info = rig.run(api->fetchShareInfo(11));
  EXPECT_FALSE(info.ownerDevicesUnknown);
  EXPECT_EQ(info.shareableReason, "");
  // `available` has no such default, so leaving it out fails the whole summary.
  rig.sharing.reshape("/11/share-info", [](nlohmann::json& a) { a.erase("available"); });
  const auto noAvailable = rig.failureOf(api->fetchShareInfo(11));
  EXPECT_NE(failureText(noAvailable).find("Malformed response: "), std::string::npos) << failureText(noAvailable);
  // The same empty body that reads as no invites is a failure for a single record.
  rig.sharing.answerWith("/11/share-info", test::Reply::json(200, ""));
  EXPECT_NE(failureText(rig.failureOf(api->fetchShareInfo(11))).find("Empty response"), std::string::npos);

  rig.sharing.answerWith("/participants/501", test::Reply::json(200, "{}"));
  // An empty object is a complete answer here, yet its defaults point in different directions:
  // `success` is false while `applied` is true. Code that looks at `applied` alone would take this
  // answer for a change that was made.
  const auto bare = rig.run(api->patchParticipantLimit(501, 3));
  EXPECT_FALSE(bare.success);
  EXPECT_EQ(bare.message, "");
  EXPECT_TRUE(bare.applied);
  EXPECT_EQ(bare.seatId, std::nullopt);
}

TEST_F(OwnerSharingTest, ASubscriptionByIdFollowsTheListAndGoesUnwatched) {
  // The listener keeps the entry for 12 alive across the reload, so one and the same provider goes
  // from none to found.
  auto watched = rig.container().listen(subscriptionByIdProvider(12), [](const std::optional<Subscription>&) {});
  rig.account.list();
  EXPECT_EQ(rig.container().read(subscriptionByIdProvider(12)), std::nullopt) << "not listed";
  ASSERT_TRUE(rig.container().read(subscriptionByIdProvider(11)).has_value());
  EXPECT_EQ(rig.container().read(subscriptionByIdProvider(11))->devicesCount, 6);

  auto owned = rig.account.subscriptions->subscription(11);
  owned["devices_count"] = 6;
  rig.list({owned, rig.account.subscriptions->subscription(12)});
  // subscriptionByIdProvider asks the service nothing, so a change in the fake shows only after
  // the list itself is loaded again.
  rig.account.reload();
  const auto found = rig.container().read(subscriptionByIdProvider(12));
  ASSERT_TRUE(found.has_value()) << "listed once the reload brought it";
  EXPECT_EQ(found->id, 12);

  watched.cancel();
  // Lets the disposal that follows the cancel run before the check looks for the entry.
  async::drainMicrotasks();
  EXPECT_FALSE(rig.container().exists(subscriptionByIdProvider(12))) << "dropped when nothing watches it";
}

// The owner may not leave a seat in the participant's place. The 403 arrives as an
// ApiClientException, where the 503 of the summary was an ApiServerException, and it carries the
// service's own text, "no access".
TEST_F(OwnerSharingTest, TheSeatsEndpointsAreTheParticipantsAndTheOwnersTheOwners) {
  const auto refused = rig.failureOf(api->postLeaveSeat(501));
  try {
    std::rethrow_exception(refused);
  } catch (const ApiClientException& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.message(), "Нет доступа");
  } catch (...) {
    ADD_FAILURE() << failureText(std::current_exception());
  }
  // The refused call must not have removed the seat.
  EXPECT_TRUE(rig.sharing.hasSeat(501));
}

// The participant "pavel@example.com" with seat 501 in the owner's subscription 11.
class ParticipantSharingTest : public testing::Test {
 protected:
  void SetUp() override {
    rig.sharing.share(11);
    // addParticipant returns the seat's record, which the participant then lists in place of the
    // owner's subscription; it therefore has to run before rig.list.
    seat = rig.sharing.addParticipant(11, 501, 2, "Pavel");
    rig.list({seat});
    rig.startAs(SharingRig::kParticipant);
    api = rig.sharesApi();
  }
  SharingRig rig;
  nlohmann::json seat;
  std::shared_ptr<SubscriptionSharesApi> api;
};

TEST_F(ParticipantSharingTest, LeaveRemindAndTheOwnersEndpointsRefused) {
  // Holding a seat in subscription 11 does not open the owner's summary of it.
  EXPECT_NE(failureText(rig.failureOf(api->fetchShareInfo(11))).find("403"), std::string::npos);
  const auto reminded = rig.run(api->postRemindOwner(501));
  EXPECT_TRUE(reminded.success);
  EXPECT_EQ(reminded.message, "");
  // The second reminder is turned down as already sent today, which is an answer with `success`
  // false and not an exception. The fake counts both calls, hence the two below.
  const auto again = rig.run(api->postRemindOwner(501));
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.message, "Напоминание уже отправлено сегодня");
  EXPECT_EQ(rig.sharing.remindersOf(501), 2u);

  const auto left = rig.run(api->postLeaveSeat(501));
  EXPECT_TRUE(left.success);
  EXPECT_FALSE(rig.sharing.hasSeat(501));
  const auto requests = rig.account.service->requestsTo(SubscriptionSharesApi::pathOf("/participants/501/leave"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_TRUE(requests[0].body.empty()) << "no body";
  // Only the scheme is checked, not the token that follows it.
  EXPECT_TRUE(requests[0].header("Authorization").rfind("Bearer ", 0) == 0);
}

}  // namespace
}  // namespace qv
