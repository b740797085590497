// The accept screen's flow through the real service client and keyring against the fake
// service's sharing area, signed in as the participant, with the seat's waits on virtual time.
#include "features/subscriptions/joining/accept_share_flow.h"

#include <gtest/gtest.h>

#include "features/subscriptions/sharing/sharing_testing.h"
#include "features/subscriptions/state/active_subscription.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/test_clock.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeSharing;
using test::Reply;
using test::SharingRig;
using Kind = FakeSharing::ClaimOutcome::Kind;

// Offered and opened under the same constant: offer() stamps it on the invitation and open() uses
// it by default, so a test that opens another code gets the service's refusal.
constexpr const char* kCode = "QV77XK";

// Each test stages what the service will say, opens a flow, and moves virtual time by hand. The
// flow's effects are read from its state, from the recorded routes, and from the requests the fake
// service counted.
class AcceptShareFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    auto owned = rig.account.subscriptions->subscription(11);
    owned["devices_count"] = 6;
    rig.list({});
    rig.sharing.share(11);
  }
  // The code and subscription id are overwritten here, so a caller's values for those two are
  // ignored; the invitation points at subscription 11, the one SetUp shares.
  void offer(FakeSharing::ClaimOutcome outcome, FakeSharing::Invitation invitation = {}) {
    invitation.code = kCode;
    invitation.subscriptionId = 11;
    rig.sharing.offerInvitation(invitation, outcome);
  }
  void open(std::string code = kCode, AppLanguage language = AppLanguage::en) {
    // Signing in and the first read of the list happen once per test. Later calls of open()
    // replace just the flow, so the account, the counters and the recorded routes carry over.
    if (!started) {
      rig.startAs(SharingRig::kParticipant);
      rig.run(rig.container().read(subscriptionsProvider.future()));
      started = true;
    }
    // canPop is read when the flow asks, not when it is built, so a test can flip the field after
    // opening. Routes are recorded in the order the flow takes them.
    flow = std::make_unique<AcceptShareFlow>(
        rig.container(), std::move(code),
        AcceptShareNavigation{.go = [this](const std::string& to) { routes.push_back("go " + to); },
                              .canPop = [this] { return canPop; },
                              .pop = [this] { routes.push_back("pop"); }},
        [this] { ++changes; }, [language] { return language; });
    flow->previewInvite().detach();
    ASSERT_TRUE(test::pumpUntil([&] { return !state().loading; }, 20s));
  }
  const AcceptShareState& state() const { return flow->state(); }
  // Returns when the phase leaves claiming, whatever the result: ready after an error,
  // provisioning while the seat is awaited, done otherwise. The wait works because claimInvite()
  // has set claiming before it returns; an unchanged phase would end it at once.
  void claim() {
    flow->claimInvite().detach();
    ASSERT_TRUE(test::pumpUntil([&] { return state().phase != ClaimPhase::claiming; }, 20s));
  }
  // The flow waits for its next look, due in `d`.
  bool waitingFor(async::Duration d) {
    return test::pumpUntil([&] { return clock.nextTimerIn() == d; }, 20s);
  }
  // A look at the seat is a read of the subscriptions list, so this count is how the tests see
  // looks and reloads. Tests compare it with an earlier value because sign-in already reads the
  // list.
  std::size_t listReads() const { return rig.account.subscriptions->listRequests(); }
  // Moves virtual time on, then gives what it woke a moment to reach the service: a look that
  // must not happen is an absence, which no event announces.
  void later(async::Duration d) {
    clock.advance(d);
    test::pumpUntil([] { return false; }, 30ms);
  }

  // Members are destroyed in reverse order: the flow goes before the rig whose container it was
  // given, and the rig before the clock. Keep that order when adding fields.
  async::TestClock clock;
  SharingRig rig;
  bool started = false;
  std::unique_ptr<AcceptShareFlow> flow;
  std::vector<std::string> routes;
  bool canPop = false;
  int changes = 0;
};

TEST_F(AcceptShareFlowTest, APreviewIsTheInvitationARefusalOrACheckThatFailed) {
  // "soon" is no date on purpose: the flow must hand the expiry text on unparsed, leaving its
  // reading to the screen.
  offer({.kind = Kind::readySeat, .seatId = 601}, {.deviceLimit = 2, .tariffName = std::nullopt, .expiresAt = "soon"});
  const std::string path = std::string(FakeSharing::kBase) + "/preview";
  open();
  ASSERT_TRUE(state().preview.has_value());
  EXPECT_TRUE(state().preview->valid);
  ASSERT_TRUE(state().preview->invite.has_value());
  EXPECT_EQ(state().preview->invite->deviceLimit, 2);
  EXPECT_EQ(state().preview->invite->expiresAt, "soon") << "kept as the service sent it";
  EXPECT_FALSE(state().previewFailed);
  const auto sent = rig.account.service->requestsTo(path);
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so an extra field beside the code fails the test as surely as a
  // missing one.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"code", kCode}}));

  // The status decides, not the text: the same Russian detail is a refusal with 404 but a failed
  // check with 429 or 408. A 200 is not enough either, since an invitation lacking its fields
  // counts as a failed check. A row with a message expects an invalid preview, a row without one
  // expects no preview at all.
  const struct {
    const char* name;
    Reply reply;
    bool failed;
    std::optional<std::string> message;
  } rows[] = {
      {"404 refusal", Reply::json(404, R"({"detail":"Приглашение НЕДЕЙСТВИТЕЛЬНО"})"), false, "Приглашение НЕДЕЙСТВИТЕЛЬНО"},
      {"422 in English", Reply::json(422, R"({"detail":"Invite code not recognised"})"), false, "Invite code not recognised"},
      {"429", Reply::json(429, R"({"detail":"Приглашение недействительно"})"), true, std::nullopt},
      {"408", Reply::json(408, R"({"detail":"Приглашение недействительно"})"), true, std::nullopt},
      {"503", Reply::json(503, R"({"detail":"down"})"), true, std::nullopt},
      {"malformed", Reply::json(200, R"({"valid":true,"invite":{"expires_at":"x"}})"), true, std::nullopt},
      {"no answer", Reply::dropConnection(), true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rig.sharing.answerWith("/preview", row.reply);
    // A new flow for each row, so that neither a preview nor a failure left by the row before can
    // satisfy the checks.
    open();
    EXPECT_EQ(state().previewFailed, row.failed);
    if (row.message) {
      ASSERT_TRUE(state().preview.has_value());
      EXPECT_FALSE(state().preview->valid);
      EXPECT_EQ(state().preview->message, *row.message);
      EXPECT_FALSE(state().preview->invite.has_value());
    } else {
      EXPECT_FALSE(state().preview.has_value());
    }
  }

  // Retry asks again, loading meanwhile.
  rig.sharing.answerNormally("/preview");
  // The two checks below run before any event is pumped, so they hold only if retryPreview()
  // changes the state during the call itself. The last row left previewFailed true, which makes
  // its clearing visible here.
  auto retrying = flow->retryPreview();
  EXPECT_TRUE(state().loading);
  EXPECT_FALSE(state().previewFailed);
  ASSERT_TRUE(test::pumpUntil([&] { return !state().loading; }, 20s));
  EXPECT_TRUE(state().preview && state().preview->valid);
}

// Six presses on one flow, each with a different staged answer. Keys are compared at the end from
// the requests sent: presses one to four share a key, the fifth has a second and the sixth a
// third.
TEST_F(AcceptShareFlowTest, AClaimWithoutAnAnswerIsReplayedWithItsKeyAndAnAnsweredOneIsNot) {
  offer({.kind = Kind::readySeat, .seatId = 601});
  open();
  const std::string claimPath = "/claim";

  // No answer: the same key next time; the user reads why.
  rig.sharing.answerWith(claimPath, Reply::dropConnection());
  claim();
  ASSERT_TRUE(state().claimError.has_value());
  EXPECT_EQ(*state().claimError, "Couldn't reach the server. Check your internet connection.");
  ASSERT_TRUE(state().claimKey.has_value());
  // A 5xx and a 409 may have landed too.
  rig.sharing.answerWith(claimPath, Reply::json(502, "{}"));
  claim();
  rig.sharing.answerWith(claimPath, Reply::json(409, R"({"detail":"conflict"})"));
  claim();
  // The detail of an error status is shown as it came when no fragment matches, unlike the 200
  // with "success": false below, which falls back to a fixed sentence.
  EXPECT_EQ(*state().claimError, "conflict");
  // A refusal by status is an answer: a new key after it.
  rig.sharing.answerWith(claimPath, Reply::json(422, R"({"detail":"Срок действия приглашения истёк"})"));
  claim();
  // Here the Russian detail does match a fragment, so the user reads the sentence for the flow's
  // language, which open() sets to English.
  EXPECT_EQ(*state().claimError, "This invite has expired. Ask the owner to create a new one.");
  EXPECT_FALSE(state().claimKey.has_value());
  // "success": false is an answer too.
  rig.sharing.answerWith(claimPath, Reply::json(200, R"({"success":false,"message":"Something odd"})"));
  claim();
  EXPECT_EQ(*state().claimError, "Failed to accept invite") << "an English message matches no row";
  EXPECT_EQ(state().phase, ClaimPhase::ready);
  rig.sharing.answerNormally(claimPath);
  claim();
  EXPECT_EQ(state().phase, ClaimPhase::done);

  // The five staged answers were given in place of the area's handler, so it recorded a key for
  // the sixth claim alone.
  const auto keys = rig.sharing.claimKeysOf(kCode);
  ASSERT_EQ(keys.size(), 1u) << "only the last claim reached the area's own handler";
  // Every request sent, in order, with the key each carried.
  std::vector<std::string> sent;
  for (const auto& r : rig.account.service->requestsTo(std::string(FakeSharing::kBase) + claimPath)) {
    sent.push_back(r.header("X-Idempotency-Key"));
  }
  // Five staged answers and one normal one. A retry the client made by itself would raise this
  // count.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].size(), 32u);
  EXPECT_EQ(sent[1], sent[0]) << "after no answer";
  EXPECT_EQ(sent[2], sent[0]) << "after a 502";
  EXPECT_EQ(sent[3], sent[0]) << "after a 409";
  EXPECT_NE(sent[4], sent[3]) << "after a 422 refusal";
  EXPECT_NE(sent[5], sent[4]) << "after success false";
  EXPECT_EQ(keys[0], sent[5]);
}

TEST_F(AcceptShareFlowTest, AClaimThatTimesOutSendsTheSameKeyOnTheNextPress) {
  offer({.kind = Kind::readySeat, .seatId = 601});
  open();
  const std::string path = std::string(FakeSharing::kBase) + "/claim";
  rig.sharing.answerWith("/claim", Reply::never());
  // claim() can't be used here: it waits for the phase to leave claiming, and that takes the
  // time-out, which comes when the clock is moved.
  flow->claimInvite().detach();
  // Sent, and waiting for its answer: the receive time-out is the one timer due.
  ASSERT_TRUE(test::pumpUntil([&] {
    // Both conditions matter. Moving the clock before the request is out and its 15 s timer is set
    // would spend the time with nothing to expire, and the claim would go on waiting.
    return rig.account.service->countOf(path) == 1 && clock.nextTimerIn() == std::optional(async::Duration(15s));
  }, 20s));
  clock.advance(15s);
  ASSERT_TRUE(test::pumpUntil([&] { return state().phase == ClaimPhase::ready; }, 20s));
  EXPECT_EQ(state().claimError,
            "The server took too long to respond. Check your connection and try again.");
  ASSERT_TRUE(state().claimKey.has_value());
  rig.sharing.answerNormally("/claim");
  claim();
  EXPECT_EQ(state().phase, ClaimPhase::done);
  const auto sent = rig.account.service->requestsTo(path);
  ASSERT_EQ(sent.size(), 2u);
  // The service may have taken the first claim before the time-out, so the second press has to be
  // recognisable as the same claim.
  EXPECT_EQ(sent[1].header("X-Idempotency-Key"), sent[0].header("X-Idempotency-Key"));
}

TEST_F(AcceptShareFlowTest, ASeatReadyAtOnceEndsDoneAndConnectMakesItTheActiveOne) {
  offer({.kind = Kind::readySeat, .seatId = 601});
  open();
  // Counted before the claim, as the reload may have started by the time claim() returns.
  const auto before = listReads();
  claim();
  EXPECT_EQ(state().phase, ClaimPhase::done);
  EXPECT_EQ(state().seatSubscriptionId, 601);
  ASSERT_TRUE(state().seatKey.has_value());
  EXPECT_EQ(*state().seatKey, rig.account.subscriptions->linkOf(601));
  EXPECT_FALSE(state().claimKey.has_value());
  ASSERT_TRUE(test::pumpUntil([&] { return listReads() > before; }, 20s)) << "the list is read again";

  flow->connectClaimedSeat().detach();
  ASSERT_TRUE(test::pumpUntil([&] { return !routes.empty(); }, 20s));
  EXPECT_EQ(routes, (std::vector<std::string>{"go /"}));
  // Read once the route has changed, so the choice must be in place by the time the home screen
  // opens.
  EXPECT_EQ(rig.container().read(activeSubscriptionChoiceProvider).subscriptionId, 601);
}

TEST_F(AcceptShareFlowTest, ClaimsWithoutAUsableSeatEndDoneWithoutKeyOrWaitForIt) {
  offer({.kind = Kind::noSeat});
  open();
  claim();
  EXPECT_EQ(state().phase, ClaimPhase::done);
  EXPECT_FALSE(state().seatKey.has_value());
  EXPECT_FALSE(state().seatSubscriptionId.has_value());
  flow->connectClaimedSeat().detach();
  flow->goToSubscriptions();
  EXPECT_EQ(routes, (std::vector<std::string>{"go /subs"})) << "Connect does nothing without a seat";

  // An active seat whose key is still empty is waited for like one being set up.
  offer({.kind = Kind::readySeat, .seatId = 602, .answerEmptyKey = true});
  open();
  claim();
  EXPECT_EQ(state().phase, ClaimPhase::provisioning);
  EXPECT_EQ(state().pendingSeatId, 602);
  // Three seconds is the first entry of kSeatWaits, so one look is enough to find the key.
  later(3s);
  ASSERT_TRUE(test::pumpUntil([&] { return state().phase == ClaimPhase::done; }, 20s));
  EXPECT_EQ(state().seatSubscriptionId, 602);
  EXPECT_EQ(*state().seatKey, rig.account.subscriptions->linkOf(602));
}

TEST_F(AcceptShareFlowTest, ASeatBeingSetUpIsLookedAtOnItsScheduleThenTheSlowCardAndCheckAgainLooksAtOnce) {
  // A thousand reads is far beyond the reload and the ten scheduled looks, so the seat can't
  // become ready while the schedule is being measured.
  offer({.kind = Kind::provisioningSeat, .seatId = 603, .listReadsUntilReady = 1000});
  open();
  const auto before = listReads();
  claim();
  ASSERT_EQ(state().phase, ClaimPhase::provisioning);
  // The reload the claim started comes first, before any wait.
  ASSERT_TRUE(test::pumpUntil([&] { return listReads() == before + 1; }, 20s));
  std::size_t reads = listReads();
  int elapsed = 0;
  for (const int wait : AcceptShareFlow::kSeatWaits) {
    SCOPED_TRACE(elapsed);
    // The timer must be set before time moves, or the wait would start late and the edge be
    // missed. For a wait of 3 s the clock goes to 2.999 s, where the count must stand still, then
    // to 3 s, where it must rise by one.
    ASSERT_TRUE(waitingFor(std::chrono::seconds(wait)));
    later(std::chrono::seconds(wait) - 1ms);
    EXPECT_EQ(listReads(), reads) << "no look before its wait is over";
    later(1ms);
    ASSERT_TRUE(test::pumpUntil([&] { return listReads() == reads + 1; }, 20s));
    reads = listReads();
    elapsed += wait;
  }
  // 3+3+3+5+5+8+8+13+13+20: the user waits 81 seconds before the slow card.
  EXPECT_EQ(elapsed, 81);
  ASSERT_TRUE(test::pumpUntil([&] { return state().phase == ClaimPhase::provisioningSlow; }, 20s));
  // Sixty seconds is three times the longest wait, enough to expose an eleventh look.
  later(60s);
  EXPECT_EQ(listReads(), reads) << "no look after the last";
  // The id outlives the schedule because "Check again" takes up the same seat.
  EXPECT_EQ(state().pendingSeatId, 603);

  // Check again: a look at once, then the same schedule; the seat is ready at its second look.
  rig.account.subscriptions->afterListReads(1, [&] {
    // The stored record is turned into a participant's before it is staged, as the signed-in
    // account holds a seat in it and doesn't own it.
    auto record = rig.account.subscriptions->subscription(603);
    record["is_owner"] = false;
    record["role"] = "participant";
    return record;
  }());
  // The phase and the generation are checked before any pumping, so both must change inside the
  // call. The generation rises by one for each new round of looks.
  const int generation = state().pollGeneration;
  flow->checkSeatAgain().detach();
  EXPECT_EQ(state().phase, ClaimPhase::provisioning);
  EXPECT_EQ(state().pollGeneration, generation + 1);
  ASSERT_TRUE(test::pumpUntil([&] { return listReads() == reads + 1; }, 20s)) << "the immediate look";
  ASSERT_TRUE(waitingFor(3s)) << "the next look is 3 s after the immediate one";
  EXPECT_EQ(state().phase, ClaimPhase::provisioning);
  later(3s);
  ASSERT_TRUE(test::pumpUntil([&] { return state().phase == ClaimPhase::done; }, 20s));
  EXPECT_EQ(state().seatSubscriptionId, 603);
}

TEST_F(AcceptShareFlowTest, LeavingTheScreenStopsTheLooks) {
  offer({.kind = Kind::provisioningSeat, .seatId = 604, .listReadsUntilReady = 1000});
  open();
  const auto before = listReads();
  claim();
  ASSERT_EQ(state().phase, ClaimPhase::provisioning);
  ASSERT_TRUE(test::pumpUntil([&] { return listReads() == before + 1; }, 20s)) << "the reload";
  later(3s);
  ASSERT_TRUE(test::pumpUntil([&] { return listReads() == before + 2; }, 20s)) << "the first look";
  // Dropping the flow stands for closing the screen: a wait is pending at this moment, and its end
  // must not lead to a read.
  flow.reset();
  const auto reads = listReads();
  // Runs through all 81 seconds of the schedule, so a look left over from any of its steps would
  // show in the count.
  for (const int wait : AcceptShareFlow::kSeatWaits) later(std::chrono::seconds(wait));
  EXPECT_EQ(listReads(), reads);
}

TEST_F(AcceptShareFlowTest, EnterAnotherGoesBackToTheJoinScreenOrOpensIt) {
  offer({.kind = Kind::noSeat});
  // The invitation on offer has another code, so this one gets the service's own refusal instead
  // of a staged answer.
  open("UNKNOWN");
  ASSERT_TRUE(state().preview.has_value());
  EXPECT_FALSE(state().preview->valid);
  EXPECT_EQ(inviteErrorText(state().preview->message, AppLanguage::en),
            "This invite is invalid. Check the link or ask for a new one.");
  flow->enterAnotherInvite();
  canPop = true;
  flow->enterAnotherInvite();
  // One entry per call: with nothing to pop the join screen is opened by route, otherwise the flow
  // pops and doesn't navigate as well.
  EXPECT_EQ(routes, (std::vector<std::string>{"go /join-subscription", "pop"}));
}

}  // namespace
}  // namespace qv
