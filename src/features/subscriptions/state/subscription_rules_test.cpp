// The pure rules of the subscriptions area: guest links as subscriptions and the edits of their
// store, the current and the effective subscription, the tests on a subscription and the
// owned-devices signature.
#include "features/subscriptions/state/subscription_state.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A link with a fixed creation time and no expiry, for tests where only the id, text and title
// matter.
GuestLink guestLink(std::int64_t id, std::string link, std::optional<std::string> title = std::nullopt) {
  return GuestLink{id, std::move(link), 1700, std::nullopt, std::move(title)};
}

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
  // A link of unknown expiry becomes a subscription with expiry 0, since that field is not
  // optional there.
  EXPECT_EQ(subscriptionFromGuestLink(GuestLink{-1, "l", 1, std::nullopt, std::nullopt}).expiryTime, 0);

  // The recorded minimum, -5, lies below both listed ids, as if a link with that id had been
  // removed. The next id must therefore be -6, not -4.
  const GuestLinkStore store{{guestLink(-1, "a"), guestLink(-3, "b")}, -5};
  EXPECT_EQ(nextGuestSubscriptionId(store), -6);
  EXPECT_EQ(nextGuestSubscriptionId(GuestLinkStore{}), -1);
  EXPECT_TRUE(hasGuestLink(store, "b"));
  EXPECT_FALSE(hasGuestLink(store, "b "));
}

TEST(GuestSubscriptions, EditsKeepTheLowestIdSoNoIdIsGivenTwice) {
  const GuestLinkStore store{{guestLink(-1, "a", "Old"), guestLink(-2, "b")}, std::nullopt};
  const auto without = withoutGuestLink(store, -2);
  // An assert rather than an expect, because the next line indexes the vector.
  ASSERT_EQ(without.sessions.size(), 1u);
  EXPECT_EQ(without.sessions[0].link, "a");
  EXPECT_EQ(without.minIdUsed, -2);
  EXPECT_EQ(nextGuestSubscriptionId(without), -3) << "the removed link's id is not handed out again";
  // Removing an id that is not stored leaves the links as they were.
  EXPECT_EQ(withoutGuestLink(store, -9).sessions, store.sessions);

  const auto titled = withGuestLinkMeta(store, -1, 5000, std::nullopt);
  EXPECT_EQ(titled.sessions[0].expiryTimeMs, 5000);
  EXPECT_EQ(titled.sessions[0].title, "Old") << "none keeps the old title";
  EXPECT_EQ(titled.sessions[1], store.sessions[1]);
  EXPECT_EQ(titled.minIdUsed, -2);
  // Starts from `titled`, not from `store`, so the expiry of 5000 set by the first edit must
  // survive an edit that gives only a title.
  const auto renamed = withGuestLinkMeta(titled, -1, std::nullopt, "New");
  EXPECT_EQ(renamed.sessions[0].expiryTimeMs, 5000);
  EXPECT_EQ(renamed.sessions[0].title, "New");
}

// Sets just the three fields the pick rules look at; the others keep their defaults, which the
// signature test below relies on.
Subscription sub(std::int64_t id, bool active, std::optional<std::string> key) {
  Subscription s;
  s.id = id;
  s.isActive = active;
  s.key = std::move(key);
  return s;
}

std::optional<std::int64_t> idOf(const std::optional<Subscription>& s) {
  return s ? std::optional<std::int64_t>(s->id) : std::nullopt;
}

// A inactive with a link, B active without one, C active with one, D inactive.
const Subscription A = sub(1, false, "https://s/1");
const Subscription B = sub(2, true, "");
const Subscription C = sub(3, true, "https://s/3");
const Subscription D = sub(4, false, std::nullopt);
// A second connectable subscription beside C, needed for the rows where several could be pulled.
const Subscription E = sub(5, true, "https://s/5");

TEST(ActiveChoice, TheCurrentAndTheEffectiveSubscription) {
  using Choice = ActiveSubscriptionChoice;
  // Every row goes through both functions, so the table shows where they part. For {C, E} with
  // nothing chosen, the current one is 3, the first connectable, while the effective one is none,
  // because two candidates are left.
  const struct {
    std::vector<Subscription> list;
    Choice choice;
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> effective;
  } cases[] = {
      {{A, B, C}, {std::nullopt, true}, 3, 3},
      {{A, B, C}, {3, true}, 3, 3},
      {{A, B, C}, {2, true}, 2, std::nullopt},  // chosen but without a link: stays current
      {{A, B}, {std::nullopt, true}, 2, std::nullopt},
      {{A, D}, {std::nullopt, true}, 1, std::nullopt},
      {{}, {3, true}, std::nullopt, std::nullopt},
      {{C, E}, {std::nullopt, true}, 3, std::nullopt},  // two connectable, nothing chosen
      {{C, E}, {5, true}, 5, 5},
      {{A, B, C}, {9, true}, 3, std::nullopt},  // a stored id no longer listed
      {{A, B, C}, {std::nullopt, false}, 3, std::nullopt},  // not restored yet: nothing pulled
      {{A, C}, {1, true}, 1, std::nullopt},  // an expired choice stays current
  };
  for (const auto& c : cases) {
    // The list size and the chosen id (0 for none) are printed to help find the failing row;
    // expects let the remaining rows run.
    EXPECT_EQ(idOf(pickCurrentSubscription(c.list, c.choice)), c.current) << c.list.size() << " " << c.choice.subscriptionId.value_or(0);
    EXPECT_EQ(idOf(effectiveSubscription(c.list, c.choice)), c.effective) << c.list.size() << " " << c.choice.subscriptionId.value_or(0);
  }
}

TEST(SubscriptionRules, TypesAreTestedExactly) {
  Subscription s = C;
  EXPECT_TRUE(isConnectableSubscription(s));
  EXPECT_FALSE(isConnectableSubscription(B));
  EXPECT_FALSE(isConnectableSubscription(D));
  EXPECT_FALSE(isTrafficBasedSubscription(s)) << "no type";
  s.tariffType = "Traffic_Based";
  EXPECT_FALSE(isTrafficBasedSubscription(s)) << "case counts";
  s.tariffType = "traffic_based";
  EXPECT_TRUE(isTrafficBasedSubscription(s));
  EXPECT_FALSE(canLinkTv(s));
  // The type is set on the nested tariff alone and the subscription's own stays empty, so a rule
  // that started to read the nested one would fail here.
  Subscription familyOnly = C;
  familyOnly.tariffInfo = Tariff{};
  familyOnly.tariffInfo->tariffType = "traffic_based";
  EXPECT_TRUE(canLinkTv(familyOnly)) << "only the subscription's own type counts";
  Subscription router = C;
  router.tariffType = "router";
  EXPECT_TRUE(isRouterSubscription(router));
  // The router plan stands between the two others, which shows that it is taken out and that the
  // rest keep their order: 1, then 3.
  const auto kept = dropRouterSubscriptions({A, router, C});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 1);
  EXPECT_EQ(kept[1].id, 3);
}

TEST(SubscriptionRules, TheOwnedDevicesSignatureNamesWhatTheDeviceCountsDependOn) {
  // Nothing here sets isOwner, so the expected signature holds only while a Subscription is owned
  // by default; `seat` turns that off.
  Subscription owned = C;
  owned.id = 7;
  owned.devicesCount = 3;
  owned.expiryTime = 1790000000000;
  // Copied from `owned`, so it shares the expiry; its two counts are the other way round, to see
  // "null" in either place.
  Subscription pending = owned;
  pending.id = 8;
  pending.devicesCount = std::nullopt;
  pending.pendingDevicesCount = 5;
  Subscription traffic = owned;
  traffic.id = 9;
  traffic.tariffType = "traffic_based";
  Subscription seat = owned;
  seat.id = 10;
  seat.isOwner = false;
  Subscription lapsed = owned;
  lapsed.id = 11;
  lapsed.isActive = false;
  EXPECT_EQ(ownedDevicesSignature({owned}), "7:3:null:1790000000000");
  // The three subscriptions left out stand before and between the two that count. The leading one
  // must not cause a comma at the start, nor the middle ones a doubled comma.
  const auto signature = ownedDevicesSignature({traffic, owned, seat, lapsed, pending});
  EXPECT_EQ(signature, "7:3:null:1790000000000,8:null:5:1790000000000");
  EXPECT_EQ(ownedIdsOfSignature(signature), (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(ownedDevicesSignature({traffic, seat, lapsed}), "");
  EXPECT_TRUE(ownedIdsOfSignature("").empty());
}

TEST(SurfaceAsyncError, AFailedRefreshShowsItsErrorNotTheOlderList) {
  using V = state::AsyncValue<int>;
  const auto failure = std::make_exception_ptr(std::runtime_error("down"));
  // A failed refresh that still carries the older value 4, so it has an error and a value at once.
  const V kept = V::error(failure).withPrevious(V::data(4));
  // Checks the premise: if no value had been kept, finding none after surfaceAsyncError would
  // prove nothing.
  ASSERT_TRUE(kept.hasValue());
  const V surfaced = surfaceAsyncError(kept);
  EXPECT_TRUE(surfaced.hasError());
  EXPECT_FALSE(surfaced.hasValue());
  EXPECT_EQ(surfaced.error(), failure);
  EXPECT_EQ(surfaceAsyncError(V::data(4)), V::data(4));
  // Only an error loses its older value; a reload in progress passes through unchanged and still
  // carries 4.
  EXPECT_EQ(surfaceAsyncError(V::loading().withPrevious(V::data(4))), V::loading().withPrevious(V::data(4)));
}

}  // namespace
}  // namespace qv
