#include "features/subscriptions/state/subscription_state.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(GuestSubscriptions, OnePerLinkWithTheNextIdAfterTheLowest) {
  const GuestLink link{-3, "https://quorvane.com/s/x", 1700, 2800, "Home"};
  const auto s = subscriptionFromGuestLink(link);
  EXPECT_EQ(s.id, -3);
  EXPECT_EQ(s.clientId, "guest");
  EXPECT_EQ(s.email, "");
  EXPECT_EQ(s.createdAt, 1700);
  EXPECT_EQ(s.expiryTime, 2800);
  EXPECT_EQ(s.key, "https://quorvane.com/s/x");
  EXPECT_EQ(s.note, "Home");
  EXPECT_TRUE(s.autoRenew && s.isActive);
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.role, "owner");
  EXPECT_FALSE(s.isOwner || s.canManage);
  EXPECT_EQ(subscriptionFromGuestLink(GuestLink{-1, "l", 1, std::nullopt, std::nullopt}).expiryTime, 0);

  const GuestLinkStore store{{{-1, "a", 1, std::nullopt, std::nullopt}, {-3, "b", 1, std::nullopt, std::nullopt}}, -5};
  EXPECT_EQ(nextGuestSubscriptionId(store), -6);
  EXPECT_EQ(nextGuestSubscriptionId(GuestLinkStore{}), -1);
  EXPECT_TRUE(hasGuestLink(store, "b"));
  EXPECT_FALSE(hasGuestLink(store, "b "));
}

TEST(CurrentSubscription, TheChoiceElseTheFirstConnectableElseTheFirstActive) {
  const Subscription provisioning{.id = 1, .key = "", .isActive = true};
  const Subscription inactive{.id = 2, .key = "https://s/2", .isActive = false};
  const Subscription ready{.id = 3, .key = "https://s/3", .isActive = true};
  using Choice = ActiveSubscriptionChoice;
  const struct {
    std::vector<Subscription> list;
    Choice choice;
    std::optional<std::int64_t> current;
  } cases[] = {
      {{}, {1, true}, std::nullopt},
      {{provisioning, inactive, ready}, {2, true}, 2},
      {{provisioning, inactive, ready}, {9, true}, 3},
      {{provisioning, inactive, ready}, {std::nullopt, false}, 3},
      {{inactive, provisioning}, {}, 1},
      {{inactive}, {}, 2},
  };
  for (const auto& c : cases) {
    const auto picked = pickCurrentSubscription(c.list, c.choice);
    EXPECT_EQ(picked ? std::optional<std::int64_t>(picked->id) : std::nullopt, c.current);
  }
}

}  // namespace
}  // namespace qv
