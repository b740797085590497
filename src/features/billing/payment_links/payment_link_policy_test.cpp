// Which links of a payment provider the app hands to the browser.
#include "features/billing/payment_links/payment_link_policy.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PaymentLinkPolicy, OnlyHttpsWithAHostOrTgAndNeverUserInformation) {
  struct Case {
    const char* text;
    std::optional<LinkUri> uri;
  };
  const Case cases[] = {
      {"https://pay.example/p/1?token=abc", LinkUri{"https://pay.example/p/1?token=abc", "https"}},
      {"  https://pay.example/p/1 \n", LinkUri{"https://pay.example/p/1", "https"}},
      {"HTTPS://Pay.Example/P", LinkUri{"HTTPS://Pay.Example/P", "https"}},
      {"tg://resolve?domain=quorvane_pay", LinkUri{"tg://resolve?domain=quorvane_pay", "tg"}},
      {"tg:resolve?domain=quorvane_pay", LinkUri{"tg:resolve?domain=quorvane_pay", "tg"}},
      {"http://pay.example/p/1", std::nullopt},
      {"https:///p/1", std::nullopt},
      {"https:p/1", std::nullopt},
      {"https://user@pay.example/p/1", std::nullopt},
      {"https://user:secret@pay.example/p/1", std::nullopt},
      {"tg://someone@resolve", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:pay@example.com", std::nullopt},
      {"pay.example/p/1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://pay.example/\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(paymentLinkUri(c.text), c.uri);
  }
}

}  // namespace
}  // namespace qv
