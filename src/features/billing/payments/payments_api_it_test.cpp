// The payments handle against the fake service with a signed-in session: what a created
// payment leaves among the run's pending payments, and the payment systems kept for the run.
#include "features/billing/payments/payments_api.h"

#include <gtest/gtest.h>

#include "features/billing/payment_links/payment_links_testing.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// Signs in before each test and stops the session before the async base is torn down. Payments are
// created through api(), which waits for the handle, and their effect is read from the pending
// payments directly.
class PaymentsApiTest : public async::AsyncTest, protected test::SignedInPayments {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    start();
  }
  void TearDown() override {
    stop();
    AsyncTest::TearDown();
  }
  std::shared_ptr<PaymentsApi> api() { return async::runUntil(c->read(paymentsApiProvider.future()), 20s); }
};

// Runs three answers through createPayment() and checks that only success together with an id
// leaves an entry. It then checks the body sent and an answer whose id has the wrong type.
TEST_F(PaymentsApiTest, OnlyAPaymentTheServiceMadeWithAnIdIsWaitedFor) {
  struct Case {
    const char* name;
    std::string answer;
    bool recorded;
  };
  const Case cases[] = {
      {"made", R"({"success": true, "payment_id": 11, "payment_url": "https://pay.example/11", "amount": 5, "payment_system": "card"})", true},
      {"made without an id", R"({"success": true, "payment_url": "https://pay.example/x", "amount": 5, "payment_system": "card"})", false},
      {"refused with an id", R"({"success": false, "payment_id": 12, "amount": 5, "payment_system": "card"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties what the previous case recorded, so the expected count of 1 or 0 belongs to this
    // case alone.
    pending->forget(pending->freshIds());
    payments.answerCreateWith({Reply::json(200, c.answer)});
    auto creating = api()->createPayment("k-1", "card", PaymentPurpose::balance, 5);
    const CreatePaymentResponse response = async::runUntil(creating, 20s);
    // The answer comes back undamaged in each case, a refusal included: success false is a result
    // here, not an exception.
    EXPECT_EQ(response, CreatePaymentResponse::fromJson(nlohmann::json::parse(c.answer)));
    EXPECT_EQ(pending->freshIds().size(), c.recorded ? 1u : 0u);
  }
  // A top-up names nothing but its amount, system and purpose.
  const auto sent = service.requestsTo(FakePayments::kCreatePath);
  ASSERT_EQ(sent.size(), 3u);
  // Compared as text, so the key order counts too. The amount 5 is sent as 5.0 because it is a
  // double, and the four optional ids are absent.
  EXPECT_EQ(sent[0].body, R"({"amount":5.0,"payment_system":"card","payment_purpose":"balance","return_url":")" +
                              service.baseUrl() + R"(/payment-complete"})");
  EXPECT_EQ(sent[0].header("X-Idempotency-Key"), "k-1");

  // The status is 200 but the id is a string, so decoding fails; the caller gets an
  // ApiServerException and nothing is recorded.
  payments.answerCreateWith({Reply::json(200, R"({"success": true, "payment_id": "eleven", "amount": 5, "payment_system": "card"})")});
  auto unreadable = api()->createPayment("k-2", "card", PaymentPurpose::balance, 5);
  EXPECT_THROW(async::runUntil(unreadable, 20s), ApiServerException);
  EXPECT_TRUE(pending->freshIds().empty());
}

// Follows the systems through three stages: loaded and kept, reloaded with a new handle into a
// failure, and the failure kept. The request count tells a kept result from a repeated one.
TEST_F(PaymentsApiTest, TheSystemsLoadOnceAndAgainOnlyWithANewHandleAndAFailureStays) {
  payments.setSystems(nlohmann::json::array({FakePayments::system("card", 100), FakePayments::system("sbp", 10, 50000)}));
  auto first = c->read(paymentSystemsProvider.future());
  const std::vector<PaymentSystemInfo> systems = async::runUntil(first, 20s);
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0].minAmount, 100);
  EXPECT_EQ(systems[1].id, "sbp");

  payments.setSystems(nlohmann::json::array({FakePayments::system("crypto")}));
  auto kept = c->read(paymentSystemsProvider.future());
  // Still the two systems of the first load, although the service now offers one.
  EXPECT_EQ(async::runUntil(kept, 20s).size(), 2u);
  EXPECT_EQ(service.countOf(FakePayments::kSystemsPath), 1u);

  service.on("GET", std::string(FakePayments::kSystemsPath), Reply::json(503, R"({"detail":"down"})"));
  // Only the handle is invalidated; the systems are rebuilt because their provider watches it.
  c->invalidate(paymentsApiProvider);
  auto failing = c->read(paymentSystemsProvider.future());
  EXPECT_THROW(async::runUntil(failing, 20s), ApiServerException);
  payments.setSystems(nlohmann::json::array({FakePayments::system("crypto")}));
  auto stillFailed = c->read(paymentSystemsProvider.future());
  EXPECT_THROW(async::runUntil(stillFailed, 20s), ApiServerException);
  // One request for the first load and one for the failed reload. Reading the failed provider
  // again sent no third.
  EXPECT_EQ(service.countOf(FakePayments::kSystemsPath), 2u);
}

}  // namespace
}  // namespace qv
