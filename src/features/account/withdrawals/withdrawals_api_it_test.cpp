// The withdrawal calls through the service client against the fake service on loopback
// HTTPS, signed in with a token pair in the real keyring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/account/withdrawals/withdrawals_api.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "support/fake_service/fake_withdrawals.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeWithdrawals;
using test::Reply;

// Each test gets a fresh signed-in service and container, so balances, scripted replies and
// recorded requests do not carry over from one test to the next.
class WithdrawalsApiTest : public ::testing::Test {
 protected:
  test::SignedInService fx{true, {}, "qv-withdrawals-api-"};
  // Declared after fx because it is built on fx.service; members are destroyed in reverse order,
  // so the service outlives it.
  FakeWithdrawals withdrawals{fx.service};

  state::ProviderContainer& c() { return *fx.container; }
  // Goes through the real provider chain, so the client under test is the one the container
  // builds. The time limit keeps a call that never answers from hanging the test.
  std::shared_ptr<WithdrawalsApi> api() { return async::runUntil(c().read(withdrawalsApiProvider.future()), 30s); }
};

TEST_F(WithdrawalsApiTest, MethodsSummaryAndHistoryThroughTheirProviders) {
  withdrawals.addMethod(FakeWithdrawals::method(1, "sbp", "СБП", "SBP", 100, 0, 0));
  // The last argument makes this method inactive. It still comes back in the list, so the fetch
  // does not filter and leaves that to its users.
  withdrawals.addMethod(FakeWithdrawals::method(2, "card", "Карта", "Card", 500, 2.5, 50, false));
  withdrawals.addHistory(FakeWithdrawals::request(7, "on_hold", 300));
  fx.service.setBalances(10, 120.5);
  const auto methods = async::runUntil(c().read(withdrawalMethodsProvider.future()), 30s);
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methods[0].methodType, "sbp");
  EXPECT_FALSE(methods[1].isActive);
  const WithdrawalSummary summary = async::runUntil(c().read(withdrawalSummaryProvider.future()), 30s);
  EXPECT_EQ(summary.bonusBalance, 120.5);
  EXPECT_FALSE(summary.hasActiveRequest);
  const auto history = async::runUntil(c().read(withdrawalHistoryProvider.future()), 30s);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(parseWithdrawalStatus(history[0].status), WithdrawalStatus::unknown);
  // One recorded request shows that reading the provider fetched the history once, and its
  // parameters pin the limit and offset as the service received them.
  const auto asked = fx.service.requestsTo(FakeWithdrawals::kHistoryPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].params, (std::map<std::string, std::string>{{"limit", "50"}, {"offset", "0"}}));
  EXPECT_EQ(asked[0].header("authorization"), "Bearer " + fx.pair.access);
}

TEST_F(WithdrawalsApiTest, AMethodsAnswerWithoutAListIsNoMethods) {
  for (const char* body : {R"({"methods": null})", R"({})", R"({"methods": "card"})"}) {
    SCOPED_TRACE(body);
    withdrawals.scriptMethods({Reply::json(200, body)});
    // Calls the API object and not the methods provider, which would keep its first value instead
    // of asking again for each body.
    EXPECT_TRUE(async::runUntil(api()->fetchWithdrawalMethods(), 30s).empty());
  }
}

TEST_F(WithdrawalsApiTest, ThePreviewAsksTheMethodsCommissionOfTheAmount) {
  withdrawals.addMethod(FakeWithdrawals::method(4, "card", "Карта", "Card", 100, 2.5, 50));
  const CommissionPreview preview = async::runUntil(api()->fetchCommissionPreview(4, 1000), 30s);
  // 2.5% of 1000 is 25, plus the fixed 50 makes 75, which leaves 925.
  EXPECT_EQ(preview.commission, 75);
  EXPECT_EQ(preview.finalAmount, 925);
  async::runUntil(api()->fetchCommissionPreview(4, 120.5), 30s);
  // Taken before the refused preview further down, hence two entries.
  const auto asked = withdrawals.previewsAsked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].methodId, 4);
  EXPECT_EQ(asked[0].amount, "1000.0");
  EXPECT_EQ(asked[1].amount, "120.5");
  try {
    // 50 is under this method's minimum of 100. The line after it is reached only if nothing was
    // thrown, and then fails the test.
    async::runUntil(api()->fetchCommissionPreview(4, 50), 30s);
    ADD_FAILURE() << "a refused amount was previewed";
  } catch (const ApiClientException& e) {
    EXPECT_EQ(e.message(), "Amount is below the minimum");
  }
}

TEST_F(WithdrawalsApiTest, ARequestIsPostedWithItsKeyAndOnlyARequestObjectIsASuccess) {
  withdrawals.addMethod(FakeWithdrawals::method(1, "sbp", "СБП", "SBP", 100, 0, 0));
  fx.service.setBalances(0, 800);
  const WithdrawalRequest created =
      async::runUntil(api()->createWithdrawal(1, "+79001234567", std::string("Ак Барс"), 500, "k1"), 30s);
  EXPECT_EQ(created.amount, 500);
  EXPECT_EQ(created.bankName, std::optional<std::string>("Ак Барс"));
  // The request stays open on the service, which then refuses another; and "me" follows.
  const WithdrawalSummary open = async::runUntil(api()->fetchWithdrawalSummary(), 30s);
  EXPECT_TRUE(open.hasActiveRequest);
  EXPECT_EQ(open.activeRequestId, created.id);
  // The amount is taken off the balance as soon as the request is created: 800 - 500 = 300.
  EXPECT_EQ(open.bonusBalance, 300);
  try {
    async::runUntil(api()->createWithdrawal(1, "+79001234567", std::string("Ак Барс"), 5, "k3"), 30s);
    ADD_FAILURE() << "a second open request";
  } catch (const ApiClientException& e) {
    EXPECT_TRUE(isActiveRequestExistsError(e));
  }
  // Lifts the fake's open-request flag, without which the next creation would be refused like the
  // one before.
  withdrawals.patchSummary({{"has_active_request", false}});
  // 12.5 is below the method's minimum of 100 and still goes through: the fake enforces the
  // minimum on previews but not on creation.
  EXPECT_EQ(async::runUntil(api()->createWithdrawal(1, "wallet", std::nullopt, 12.5, "k2"), 30s).bankName, std::nullopt);
  const auto bodies = withdrawals.createBodies();
  // The refused attempt is recorded too, so index 1 is that one and index 2 is the request without
  // a bank.
  ASSERT_EQ(bodies.size(), 3u);
  // The integer 500 matches the double that was sent, because nlohmann::json compares numbers by
  // value across its number types.
  EXPECT_EQ(bodies[0], (nlohmann::json{{"method_id", 1}, {"wallet_address", "+79001234567"}, {"bank_name", "Ак Барс"}, {"amount", 500}}));
  EXPECT_FALSE(bodies[2].contains("bank_name"));
  // The keys stand in the order of sending, the refused "k3" between the two that succeeded.
  EXPECT_EQ(withdrawals.createKeys(), (std::vector<std::string>{"k1", "k3", "k2"}));
  // Each of these comes with status 200, so the failure has to come from reading the body. It is
  // reported as a server error, since the caller cannot tell from it whether a request was made.
  for (const char* body : {R"({"success": true})", R"({"request": []})", R"({"request": null})", ""}) {
    SCOPED_TRACE(body);
    withdrawals.scriptCreate({Reply::json(200, body)});
    try {
      async::runUntil(api()->createWithdrawal(1, "w", std::nullopt, 1, "k"), 30s);
      ADD_FAILURE() << "a request without its record";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.kind(), ApiErrorKind::server);
    }
  }
}

}  // namespace
}  // namespace qv
