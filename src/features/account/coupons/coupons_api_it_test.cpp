// Redeeming a code through the service client against the fake service on loopback HTTPS,
// signed in with a token pair in the real keyring: what each answer reads as, and what each
// failure becomes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/account/coupons/coupons_api.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "support/fake_service/fake_coupons.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// A signed-in container with the fake coupon service attached. coupons is built from fx.service,
// so fx has to be declared first.
class CouponsApiTest : public ::testing::Test {
 protected:
  test::SignedInService fx{true, {}, "qv-coupons-api-"};
  test::FakeCoupons coupons{fx.service};

  std::shared_ptr<CouponsApi> api() { return async::runUntil(fx.container->read(couponsApiProvider.future()), 30s); }
};

// Checks the request as well as the answer: one POST, the code with its capitals and hyphen
// unchanged, and the access token of the signed-in pair as bearer.
TEST_F(CouponsApiTest, PostsTheCodeWithTheSessionsToken) {
  coupons.addCredit("Spring-2027", 100);
  const ApplyCouponResponse answer = async::runUntil(api()->applyCoupon("Spring-2027"), 30s);
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.couponType, "balance");
  EXPECT_EQ(answer.amount, 100.0);
  const auto requests = fx.service.requestsTo(test::FakeCoupons::kApplyPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"code", "Spring-2027"}}));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + fx.pair.access);
}

// Compares whole answers, so a field missing from the JSON must leave the default in the struct.
TEST_F(CouponsApiTest, ReadsEachAnswer) {
  struct Case {
    const char* code;
    const char* body;
    ApplyCouponResponse expected;
  };
  // A coupon_type that is missing or null gives the default, which the CREDIT row shows to be
  // "balance": it is sent there but not named in the expected value. A discount_percent of 20.9 is
  // cut to 20, not rounded to 21.
  const std::vector<Case> cases{
      {"NOTYPE", R"({"success": true, "message": "Credited"})", {.success = true, .message = "Credited"}},
      {"DISCOUNT", R"({"success": true, "message": "20% off", "coupon_type": "discount", "discount_percent": 20.9, "discount_days": 7})",
       {.success = true, .message = "20% off", .couponType = "discount", .discountPercent = 20, .discountDays = 7}},
      {"REFUSED", R"({"success": false, "message": "Expired", "coupon_type": null})", {.success = false, .message = "Expired"}},
      {"CREDIT", R"({"success": true, "message": "ok", "coupon_type": "balance", "amount": 50, "new_balance": 200.5})",
       {.success = true, .message = "ok", .amount = 50.0, .newBalance = 200.5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    coupons.answer(k.code, Reply::json(200, k.body));
    EXPECT_EQ(async::runUntil(api()->applyCoupon(k.code), 30s), k.expected);
  }
}

// Covers refusals, unreadable answers and server failures. A 200 can fail too: without "success",
// without "message" or with an empty body it becomes an error of kind server.
TEST_F(CouponsApiTest, FailuresBecomeApiExceptions) {
  struct Case {
    const char* code;
    std::optional<Reply> reply;  // none: a code the service does not know
    ApiErrorKind kind;
    std::string messageStart;
  };
  // The 409 carries its text under "message" and the 502 under "detail"; both end up as the
  // exception's message.
  const std::vector<Case> cases{
      {"UNKNOWN", std::nullopt, ApiErrorKind::client, std::string(test::FakeCoupons::kUnknownCodeDetail)},
      {"USED", Reply::json(409, R"({"message": "Already used"})"), ApiErrorKind::client, "Already used"},
      {"NOMESSAGE", Reply::json(200, R"({"success": true})"), ApiErrorKind::server, "Malformed response: "},
      {"NOSUCCESS", Reply::json(200, R"({"message": "ok"})"), ApiErrorKind::server, "Malformed response: "},
      {"EMPTY", Reply::json(200, ""), ApiErrorKind::server, "Empty response"},
      {"DOWN", Reply::json(502, R"({"detail": "Bad gateway"})"), ApiErrorKind::server, "Bad gateway"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    // Without a prepared reply the fake answers as it does for a code it does not know.
    if (k.reply) coupons.answer(k.code, *k.reply);
    try {
      async::runUntil(api()->applyCoupon(k.code), 30s);
      ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.kind(), k.kind);
      // Compares the start of the message, because "Malformed response: " is followed by details
      // that the test does not fix.
      EXPECT_EQ(e.message().substr(0, k.messageStart.size()), k.messageStart) << e.message();
    }
  }
}

}  // namespace
}  // namespace qv
