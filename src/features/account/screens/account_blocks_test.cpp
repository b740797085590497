// The latest end of the subscriptions that keep a deletion waiting.
#include <gtest/gtest.h>

#include "features/account/screens/account_blocks.h"
#include "service/models/common/api_time.h"

namespace qv {
namespace {

// With no date the subscription keeps the expiresAt it was built with, which is how the cases
// below spell one that has no end.
BlockingSubscription endingOn(std::optional<const char*> date) {
  BlockingSubscription s;
  if (date) s.expiresAt = parseIso8601(*date);
  return s;
}

TEST(LatestSubscriptionEnd, TheLatestDateUnlessOneLastsWhileItsTrafficLasts) {
  const auto first = endingOn("2027-03-01T00:00:00Z");
  const auto twentieth = endingOn("2027-03-20T00:00:00Z");
  const auto traffic = endingOn(std::nullopt);
  struct Case {
    const char* name;
    std::vector<BlockingSubscription> list;
    std::optional<ApiTime> latest;
  };
  // Each missing end is tried both after and before dated ones, so that neither place in the list
  // lets a date win. An empty list expects the same nullopt.
  const Case cases[] = {
      {"the 1st and the 20th", {first, twentieth}, twentieth.expiresAt},
      {"in either order", {twentieth, first}, twentieth.expiresAt},
      {"one without an end", {first, twentieth, traffic}, std::nullopt},
      {"without an end first", {traffic, first}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(latestSubscriptionEnd(c.list), c.latest) << c.name;
}

}  // namespace
}  // namespace qv
