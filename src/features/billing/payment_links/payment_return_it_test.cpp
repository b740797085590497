// The return from a payment page against the fake service with a signed-in session: the
// history's first page confirms the run's fresh payments, the link's status speaks when it
// confirms nothing or cannot be read, the wallet and subscriptions are refreshed, and a link
// that arrives while another is handled joins it.
#include "features/billing/payment_links/payment_return.h"

#include <gtest/gtest.h>

#include "features/billing/payment_links/payment_links_testing.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;
using Ids = std::set<std::int64_t>;
using Toast = PaymentReturnToast;

AppLink link(const char* text) { return *parseAppLink(text); }

}  // namespace

void PrintTo(const PaymentReturn& r, std::ostream* out) {
  *out << toString(r.toast) << " {";
  for (auto id : r.confirmed) *out << " " << id;
  *out << " }";
}

namespace {

class PaymentReturnTest : public async::AsyncTest, protected test::SignedInPayments {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    start();
  }
  void TearDown() override {
    handler.reset();
    stop();
    AsyncTest::TearDown();
  }
  PaymentReturnHandler& make() {
    handler = std::make_unique<PaymentReturnHandler>(*c, [this](Toast t) { told.push_back(t); });
    return *handler;
  }

  std::unique_ptr<PaymentReturnHandler> handler;
  std::vector<Toast> told;
};

TEST_F(PaymentReturnTest, TheFirstHistoryPageConfirmsOrTheStatusSpeaks) {
  const auto success = [](std::int64_t id) { return FakePayments::payment(id, "success"); };
  const auto pendingItem = [](std::int64_t id) { return FakePayments::payment(id, "pending"); };
  struct Row {
    const char* name;
    Ids ids;
    nlohmann::json history;
    std::optional<Reply> failure;
    std::optional<std::string> status;
    PaymentReturn expected;
  };
  const std::vector<Row> rows{
      {"no ids asks nothing", {}, nlohmann::json::array({success(7)}), {}, "success", {}},
      {"confirmed", {7}, nlohmann::json::array({success(7)}), {}, "failed", {{7}, Toast::received}},
      {"only this run's, only paid", {7, 8}, nlohmann::json::array({success(9), pendingItem(8), success(7)}), {}, "success",
       {{7}, Toast::received}},
      {"not yet paid, success", {7}, nlohmann::json::array({pendingItem(7)}), {}, "success", {{}, Toast::pending}},
      {"not listed, pending", {7}, nlohmann::json::array(), {}, "pending", {{}, Toast::pending}},
      {"not listed, failed", {7}, nlohmann::json::array(), {}, "failed", {{}, Toast::notCompleted}},
      {"not listed, no status", {7}, nlohmann::json::array(), {}, std::nullopt, {{}, Toast::notCompleted}},
      {"server error", {7}, nlohmann::json::array({success(7)}), Reply::json(500, R"({"detail":"down"})"), "success",
       {{}, Toast::pending}},
      {"unreadable page", {7}, nlohmann::json::array({success(7)}), Reply::json(200, R"({"payments":[{"id":"7"}],"total":1})"),
       "success", {{}, Toast::pending}},
      {"lost connection", {7}, nlohmann::json::array({success(7)}), Reply::dropConnection(), "cancelled",
       {{}, Toast::notCompleted}},
  };
  for (const auto& row : rows) {
    payments.setPayments(row.history);
    // Every try fails: a read that lost its connection is repeated by the service client.
    payments.clearFailures();
    if (row.failure) payments.failNext(*row.failure, 8);
    service.clearRequests();
    const auto got = async::runUntil(resolvePaymentReturn(*c, row.ids, row.status), 20s);
    EXPECT_EQ(got, row.expected) << row.name << ": " << toString(got.toast);
    const auto reads = service.requestsTo(FakePayments::kHistoryPath);
    if (row.ids.empty()) {
      EXPECT_TRUE(reads.empty()) << row.name;
      continue;
    }
    ASSERT_FALSE(reads.empty()) << row.name;
    EXPECT_EQ(reads[0].params.at("limit"), "20");
    EXPECT_EQ(reads[0].params.at("offset"), "0");
    EXPECT_FALSE(reads[0].header("Authorization").empty());
  }
}

TEST_F(PaymentReturnTest, ALinkRefreshesTheWalletAndSubscriptionsAndForgetsWhatWasPaid) {
  pending->record(7);
  side.advance(10min);
  pending->record(8);
  payments.setPayments(nlohmann::json::array({FakePayments::payment(8, "pending"), FakePayments::payment(7, "success")}));
  const int subscriptions = subscriptionBuilds(), history = historyBuilds();
  auto& h = make();
  async::runUntil(h.handlePaymentReturnLink(link("quorvane://payment-complete?status=success")), 20s);
  EXPECT_EQ(told, (std::vector<Toast>{Toast::received}));
  EXPECT_EQ(pending->freshIds(), (Ids{8})) << "the unconfirmed one stays until it is an hour old";
  EXPECT_EQ(subscriptionBuilds(), subscriptions + 1);
  EXPECT_EQ(historyBuilds(), history + 1);
  EXPECT_TRUE(userFetchesReach(1)) << "the balances are fetched again";

  // The history does not show 8 yet: still processing, and it stays.
  told.clear();
  async::runUntil(h.handlePaymentReturnLink(link("quorvane://payment-complete?status=success")), 20s);
  EXPECT_EQ(told, (std::vector<Toast>{Toast::pending}));
  EXPECT_EQ(pending->freshIds(), (Ids{8}));
  told.clear();
  async::runUntil(h.handlePaymentReturnLink(link("quorvane://payment-complete/?status=failed")), 20s);
  EXPECT_EQ(told, (std::vector<Toast>{Toast::notCompleted}));
  // One first page per link; the history list itself reads its own first page at each of its
  // builds after the wallet refresh invalidated it.
  const int rebuilds = historyBuilds() - history;
  EXPECT_TRUE(test::pumpUntil([&] { return historyReads() >= 3 + rebuilds; }, 20s));
  EXPECT_EQ(historyReads(), 3 + rebuilds);
}

TEST_F(PaymentReturnTest, WithoutAFreshPaymentOfThisRunNothingIsToldButTheWalletIsRefreshed) {
  pending->record(9);
  side.advance(61min);
  payments.setPayments(nlohmann::json::array({FakePayments::payment(9, "success")}));
  const int subscriptions = subscriptionBuilds();
  auto& h = make();
  async::runUntil(h.handlePaymentReturnLink(link("quorvane://payment-complete?status=success")), 20s);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(historyReads(), 0) << "a payment over an hour old is not looked for";
  EXPECT_EQ(pending->size(), 0u);
  EXPECT_EQ(subscriptionBuilds(), subscriptions + 1);
  EXPECT_TRUE(userFetchesReach(1));
}

TEST_F(PaymentReturnTest, OtherLinksAreLeftAlone) {
  pending->record(7);
  auto& h = make();
  const int subscriptions = subscriptionBuilds();
  for (const char* other : {"quorvane://add?url=https%3A%2F%2Fx.example%2Fsub", "quorvane://share/AB12",
                            "https://quorvane.com/payment-complete?status=success", "other://payment-complete?status=success"}) {
    auto handled = h.handlePaymentReturnLink(link(other));
    EXPECT_TRUE(handled.isReady()) << other;
  }
  async::runPending();
  EXPECT_EQ(h.runs(), 0);
  EXPECT_EQ(subscriptionBuilds(), subscriptions);
  EXPECT_EQ(historyReads(), 0);
  EXPECT_EQ(userFetches(), 0);
  EXPECT_TRUE(told.empty());
}

TEST_F(PaymentReturnTest, ALinkArrivingWhileAnotherIsHandledJoinsIt) {
  pending->record(7);
  payments.setPayments(nlohmann::json::array({FakePayments::payment(7, "success")}));
  const int subscriptions = subscriptionBuilds();
  auto& h = make();
  auto first = h.handlePaymentReturnLink(link("quorvane://payment-complete?status=pending"));
  ASSERT_TRUE(h.handling()) << "the history is being read";
  auto second = h.handlePaymentReturnLink(link("quorvane://payment-complete?status=success"));
  async::runUntil(second, 20s);
  EXPECT_TRUE(first.isReady());
  EXPECT_EQ(h.runs(), 1);
  EXPECT_EQ(told, (std::vector<Toast>{Toast::received})) << "one toast for both";
  EXPECT_EQ(historyReads(), 1);
  EXPECT_EQ(subscriptionBuilds(), subscriptions + 1);

  // Nothing confirmed: the newest link's status is the one that speaks.
  told.clear();
  pending->record(8);
  auto third = h.handlePaymentReturnLink(link("quorvane://payment-complete?status=success"));
  ASSERT_TRUE(h.handling());
  auto fourth = h.handlePaymentReturnLink(link("quorvane://payment-complete?status=failed"));
  async::runUntil(fourth, 20s);
  EXPECT_EQ(h.runs(), 2);
  EXPECT_EQ(told, (std::vector<Toast>{Toast::notCompleted}));
  EXPECT_EQ(pending->freshIds(), (Ids{8}));
}

TEST_F(PaymentReturnTest, AHandlerGoneBeforeTheAnswerTellsNothingButStillForgets) {
  pending->record(7);
  payments.setPayments(nlohmann::json::array({FakePayments::payment(7, "success")}));
  auto handled = make().handlePaymentReturnLink(link("quorvane://payment-complete?status=success"));
  handler.reset();
  async::runUntil(handled, 20s);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(pending->size(), 0u);
}

}  // namespace
}  // namespace qv
