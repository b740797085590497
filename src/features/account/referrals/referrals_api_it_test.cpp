// The referral reads through the service client against the fake service on loopback HTTPS,
// signed in with a token pair in the real keyring.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/account/referrals/referrals_api.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "shell/log/record_log.h"
#include "support/fake_service/fake_referrals.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeReferrals;
using test::Reply;

// Sets up a signed-in service and its provider container for each test, with the fake referral
// answers attached. fx stands before referrals because referrals is constructed from fx.service.
class ReferralsApiTest : public ::testing::Test {
 protected:
  test::SignedInService fx{true, {}, "qv-referrals-api-"};
  FakeReferrals referrals{fx.service};

  state::ProviderContainer& c() { return *fx.container; }
  PagedListState<InvitedUser> invitees() { return async::runUntil(c().read(invitedUsersProvider.future()), 30s); }
  void nextPage() { async::runUntil(c().read(invitedUsersProvider.notifier())->loadNextPage(), 30s); }
  // Dereferences the value without a check, so a test may call it only after the list has loaded
  // once.
  PagedListState<InvitedUser> shown() { return *c().read(invitedUsersProvider).valueOrNull(); }
};

TEST_F(ReferralsApiTest, ReadsTheStatisticsWithTheSessionsToken) {
  referrals.setStats(FakeReferrals::stats("ABC123", 15, 4, 120.5, 300));
  const ReferralStats stats = async::runUntil(c().read(referralStatsProvider.future()), 30s);
  // The 3000 is not among the arguments given to stats() above; it comes from the fake's own
  // answer.
  EXPECT_EQ(stats, (ReferralStats{"ABC123", "https://quorvane.example/r/ABC123", 4, 3000, 300, 120.5, 15}));
  const auto requests = fx.service.requestsTo(FakeReferrals::kStatsPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].params.empty());
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + fx.pair.access);
}

// Three 200 answers that must not pass as figures: a required field missing, a number sent as
// text, and an empty body.
TEST_F(ReferralsApiTest, AStatisticsAnswerThatCannotBeReadIsAServerError) {
  auto missing = FakeReferrals::stats("X", 10);
  missing.erase("bonus_percentage");
  auto text = FakeReferrals::stats("X", 10);
  text["total_referrals"] = "4";
  for (const Reply& reply : {Reply::json(200, missing.dump()), Reply::json(200, text.dump()), Reply::json(200, "")}) {
    SCOPED_TRACE(reply.body);
    referrals.answerStats(reply);
    // Drops the result of the previous round, so that the next read asks the service again and
    // meets the new reply.
    c().invalidate(referralStatsProvider);
    try {
      async::runUntil(c().read(referralStatsProvider.future()), 30s);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "read an answer that cannot be read";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.kind(), ApiErrorKind::server);
    }
  }
}

TEST_F(ReferralsApiTest, InviteesEndByTheTotalAndTheNextPageAsksFromTwenty) {
  struct Case {
    int count;
    std::vector<int> offsets;
    std::size_t shownAtEnd;
  };
  // Twenty invitees fill one page and 0 + 20 reaches the total, so there is no second request. The
  // twenty-first makes the list ask again from 20. With none, the first page is already the end.
  for (const Case& k : {Case{20, {0}, 20}, Case{21, {0, 20}, 21}, Case{0, {0}, 0}}) {
    SCOPED_TRACE(k.count);
    referrals.clearInvitees();
    referrals.addInvitees(k.count);
    c().invalidate(invitedUsersProvider);
    auto sub = c().listen(invitedUsersProvider, [](const auto&) {});
    auto first = invitees();
    EXPECT_EQ(first.reachedEnd, k.count <= 20);
    if (!first.reachedEnd) nextPage();
    // The offsets are compared as a whole, so a request left over from an earlier case would fail
    // this one.
    EXPECT_EQ(referrals.invitedOffsets(), k.offsets);
    EXPECT_EQ(shown().items.size(), k.shownAtEnd);
    EXPECT_TRUE(shown().reachedEnd);
    for (const auto& request : fx.service.requestsTo(FakeReferrals::kInvitedPath)) {
      EXPECT_EQ(request.params.at("limit"), "20");
    }
  }
}

// Three invitees against a claimed total of 50 do not end the list, since 0 + 3 is below 50. The
// next request starts from 3, the number of rows received, not from the page size of 20.
TEST_F(ReferralsApiTest, AShortPageEndsTheListEvenWhenTheTotalSaysMore) {
  referrals.addInvitees(3);
  referrals.setTotal(50);
  auto sub = c().listen(invitedUsersProvider, [](const auto&) {});
  EXPECT_FALSE(invitees().reachedEnd);
  nextPage();
  // The second page is empty: nothing follows, whatever "total" says.
  EXPECT_EQ(referrals.invitedOffsets(), (std::vector<int>{0, 3}));
  EXPECT_TRUE(shown().reachedEnd);
  EXPECT_EQ(shown().items.size(), 3u);
}

TEST_F(ReferralsApiTest, AFailedNextPageKeepsTheInviteesAndLogsUnderItsLabel) {
  referrals.addInvitees(25);
  auto sub = c().listen(invitedUsersProvider, [](const auto&) {});
  invitees();
  // The first 20 of 25 are loaded before the fake starts failing, so the error meets a list that
  // already has rows to keep.
  referrals.answerInvited(Reply::json(500, R"({"detail": "down"})"));
  nextPage();
  EXPECT_TRUE(shown().loadMoreFailed);
  EXPECT_EQ(shown().items.size(), 20u);
  // Looks at the newest record, so the failed page has to be the last thing logged.
  EXPECT_EQ(recordLog().history().back().message, "Referrals invited: next page failed");
  // Takes the scripted failure away. The retry asks from 20 again, because the failed page added
  // no rows, and brings the last five.
  referrals.answerInvited(std::nullopt);
  nextPage();
  EXPECT_EQ(referrals.invitedOffsets(), (std::vector<int>{0, 20, 20}));
  EXPECT_EQ(shown().items.size(), 25u);
}

TEST(InviteeBonus, CountsWholeKopecksRoundedDown) {
  struct Case {
    double payments;
    std::int64_t percentage;
    std::int64_t kopecks;
  };
  // 0.29 and 0.57 fall just short of 29 and 57 when multiplied by 100 in binary, so cutting
  // instead of rounding would lose a kopeck. 0.009 rounds up to one kopeck, but a tenth of that is
  // rounded down to nothing.
  for (const Case k : {Case{999.99, 10, 9999}, Case{0.29, 100, 29}, Case{0.009, 10, 0}, Case{1234.56, 0, 0},
                       Case{0, 10, 0}, Case{-5, 10, 0}, Case{0.57, 100, 57}, Case{10.05, 7, 70}}) {
    SCOPED_TRACE(testing::Message() << k.payments << " at " << k.percentage);
    EXPECT_EQ(inviteeBonusKopecks(k.payments, k.percentage), k.kopecks);
  }
}

TEST_F(ReferralsApiTest, ABonusTransferPostsTheAmountWithItsKeyAndReadsTheAnswer) {
  auto api = async::runUntil(c().read(referralsApiProvider.future()), 30s);
  const BonusConversion moved = async::runUntil(api->convertBonuses("0123456789abcdef0123456789abcdef", 12.5), 30s);
  EXPECT_EQ(moved.convertedAmount, 12.5);
  const auto requests = fx.service.requestsTo(FakeReferrals::kConvertPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Compared as parsed JSON, so spacing and number formatting in the body do not matter.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"amount", 12.5}}));
  EXPECT_EQ(requests[0].header("x-idempotency-key"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + fx.pair.access);
}

TEST_F(ReferralsApiTest, ABonusTransferAnswerIsLenientButAFalseSuccessIsARefusal) {
  auto api = async::runUntil(c().read(referralsApiProvider.future()), 30s);
  struct Case {
    Reply reply;
    // A value here means the answer must be read as that record; nullopt means the call must
    // throw, with the kind and message that follow.
    std::optional<BonusConversion> read;
    ApiErrorKind kind = ApiErrorKind::client;
    std::string message;
  };
  // Null, an empty body and a number sent as text are all read as defaults, unlike the statistics.
  // The 201 row fills the record's second field from "new_balance" and its third from
  // "converted_amount". A "message" that is not text gives an empty one.
  const Case cases[] = {
      {Reply::json(200, "null"), BonusConversion{}},
      {Reply::json(200, ""), BonusConversion{}},
      {Reply::json(200, R"({"success": true, "converted_amount": "12"})"), BonusConversion{}},
      {Reply::json(201, R"({"converted_amount": 7, "new_balance": 10})"), BonusConversion{0, 10, 7}},
      {Reply::json(200, R"({"success": false, "message": "Transfers are paused"})"), std::nullopt, ApiErrorKind::client,
       "Transfers are paused"},
      {Reply::json(200, R"({"success": false, "message": 5})"), std::nullopt, ApiErrorKind::client, ""},
      {Reply::json(400, R"({"detail": "Insufficient bonus balance"})"), std::nullopt, ApiErrorKind::client,
       "Insufficient bonus balance"},
      {Reply::json(502, "{}"), std::nullopt, ApiErrorKind::server, ""},
  };
  // Inside the loop c is the case and hides the fixture's c(), which is why the API object is
  // fetched beforehand.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    referrals.scriptConvert({c.reply});
    try {
      const BonusConversion read = async::runUntil(api->convertBonuses("k", 1), 30s);
      ASSERT_TRUE(c.read.has_value()) << read.toString();
      EXPECT_EQ(read, *c.read);
    } catch (const ApiException& e) {
      ASSERT_FALSE(c.read.has_value()) << e.toString();
      EXPECT_EQ(e.kind(), c.kind);
      // The wording is checked for client refusals alone; for a server error the kind is enough.
      if (c.kind == ApiErrorKind::client) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace qv
