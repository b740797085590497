// How long the service says a used-up removal quota lasts.
#include "features/subscriptions/api/removal_quota.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Covers the parts of the removal quota that need no request: how a "retry-after" text is read,
// and what the exception carries. The header cases sit in one table run through readRetryAfter.
TEST(RemovalQuota, RetryAfterIsWholeSecondsOfAtLeastOne) {
  using std::chrono::seconds;
  const struct {
    std::optional<std::string_view> header;
    std::optional<seconds> expected;
  } cases[] = {
      {"5400", seconds(5400)}, {" 12\t", seconds(12)}, {"1", seconds(1)},  {"0", std::nullopt},
      {"-5", std::nullopt},    {"abc", std::nullopt},  {"12s", std::nullopt}, {"1.5", std::nullopt},
      {"", std::nullopt},      {"  ", std::nullopt},   {std::nullopt, std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  // The table has no case names, so a failing case prints its header text, or "(none)" for the
  // empty optional.
  for (const auto& c : cases) {
    EXPECT_EQ(readRetryAfter(c.header), c.expected) << (c.header ? std::string(*c.header) : "(none)");
  }
}

TEST(RemovalQuota, TheRefusalIsAClientErrorWithItsCode) {
  const RemovalQuotaException e("Лимит сбросов исчерпан", std::chrono::seconds(5400));
  const ApiException& general = e;
  EXPECT_EQ(general.kind(), ApiErrorKind::client);
  EXPECT_EQ(general.status(), 429);
  EXPECT_EQ(general.code(), "quota_exhausted");
  EXPECT_EQ(general.message(), "Лимит сбросов исчерпан");
  try {
    // raise() is virtual and throws *this from the override, so the thrown copy keeps its own
    // class and retryAfter_ even through the base reference.
    general.raise();
  } catch (const RemovalQuotaException& raised) {
    EXPECT_EQ(raised.retryAfter(), std::chrono::seconds(5400)) << "raised as its own class, through the base";
  }
}

}  // namespace
}  // namespace qv
