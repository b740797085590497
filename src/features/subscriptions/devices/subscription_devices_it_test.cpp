// The devices of owned subscriptions and of a seat, their removal within the service's quota,
// and the batched counts of every owned subscription, through the real service client and
// keyring against the fake service's devices and sharing areas.
#include "features/subscriptions/devices/subscription_devices.h"

#include <gtest/gtest.h>

#include <numeric>

#include "features/subscriptions/api/removal_quota.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/sharing/sharing_testing.h"
#include "locations/feed/location_feed.h"
#include "platform/async/errors.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::SharingRig;

// A null pointer stands for a call that did not fail, and gets a text of its own.
std::string failureText(const std::exception_ptr& failure) { return failure ? async::errorMessage(failure) : "(none)"; }

class DevicesTest : public testing::Test {
 protected:
  // The fake service gets its list before the session starts, and account.list() then brings it
  // in. The test of an early caller leaves this helper out, so that the list is still loading when
  // it asks.
  void startOwning(std::vector<nlohmann::json> list) {
    rig.list(std::move(list));
    rig.startAs(SharingRig::kOwner);
    rig.account.list();
  }
  std::shared_ptr<SubscriptionsApi> subscriptionsApi() {
    return rig.run(rig.container().read(subscriptionsApiProvider.future()));
  }
  // Throws instead of returning an empty record, so a wrong id ends the test at the point of the
  // mistake.
  Subscription listed(std::int64_t id) {
    for (const auto& s : rig.account.list()) {
      if (s.id == id) return s;
    }
    throw std::runtime_error("not listed");
  }
  // This device pulls the subscription's link, as a connect does: the service binds it.
  void pullAsThisDevice(std::int64_t id) {
    rig.account.subscriptions->serveLink(id, {.rows = test::FakeSubscriptions::rows({"Amsterdam"})});
    rig.run(rig.container().read(locationFeedProvider)->pullLocations(listed(id)));
  }
  // A running total since the rig was made: the tests compare it with sums such as 3 and then 6,
  // not with the batches of one step.
  std::size_t batchesSent() { return rig.devices.batchRequests().size(); }

  SharingRig rig;
};

// Follows a quota of one from 1 to 0 and on to the refusal. The same wait is seen in two forms:
// the header's 5400 seconds come back as 1.5 hours in the list and as 5400s in the exception.
TEST_F(DevicesTest, AnOwnedSubscriptionListsTheDevicesItsLinkBoundAndRemovesThemWithinTheQuota) {
  startOwning({rig.account.subscriptions->subscription(7)});
  rig.devices.serve(7, {.resetsTotal = 1, .retryAfter = "5400"});
  pullAsThisDevice(7);
  // The expected device fields are taken from what the fake recorded of the pull, so the checks do
  // not depend on the machine the test runs on.
  const auto pulls = rig.account.subscriptions->pullsOf(7);
  ASSERT_FALSE(pulls.empty());

  const auto devices = rig.run(devicesProviderFor(DevicesScope::ownedKey, 7).future(rig.container()));
  EXPECT_TRUE(devices.success);
  ASSERT_EQ(devices.devices.size(), 1u);
  EXPECT_EQ(devices.devices[0].hwid, pulls[0].hwid);
  EXPECT_EQ(devices.devices[0].platform, pulls[0].os);
  EXPECT_EQ(devices.devices[0].deviceModel, pulls[0].model);
  EXPECT_EQ(devices.devices[0].userAgent, pulls[0].userAgent);
  EXPECT_TRUE(devices.devices[0].updatedAt.has_value());
  EXPECT_EQ(devices.onlineCount, 1);
  EXPECT_EQ(devices.devicesLimit, 3);
  EXPECT_EQ(devices.resetsRemaining, 1);
  EXPECT_EQ(devices.resetsTotal, 1);

  auto api = subscriptionsApi();
  const auto removed = rig.run(api->resetSubscriptionDevice(7, *devices.devices[0].hwid));
  EXPECT_TRUE(removed.success);
  EXPECT_EQ(removed.message, "Устройство отключено");
  EXPECT_EQ(removed.resetsRemaining, 0);
  EXPECT_EQ(rig.devices.removedOf(7), std::vector<std::string>{pulls[0].hwid});
  EXPECT_EQ(rig.run(devicesProviderFor(DevicesScope::ownedKey, 7).future(rig.container())).devices.size(), 1u)
      << "the list is kept until it is invalidated";
  // The removal went through the api directly, which leaves the cached list alone; only this call
  // makes the next read ask the service again.
  devicesProviderFor(DevicesScope::ownedKey, 7).invalidate(rig.container());
  const auto after = rig.run(devicesProviderFor(DevicesScope::ownedKey, 7).future(rig.container()));
  EXPECT_TRUE(after.devices.empty());
  EXPECT_EQ(after.cooldownHoursRemaining, 1.5);
  EXPECT_TRUE(after.nextResetAvailableAt.has_value());

  // The id "another" was never bound to subscription 7, yet the answer is the quota refusal and
  // not a complaint about the device.
  const auto refused = rig.failureOf(api->resetSubscriptionDevice(7, "another"));
  try {
    std::rethrow_exception(refused);
  } catch (const RemovalQuotaException& e) {
    EXPECT_EQ(e.retryAfter(), 5400s);
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(e.kind(), ApiErrorKind::client);
    EXPECT_EQ(e.code(), "quota_exhausted");
    EXPECT_EQ(e.message(), "Лимит сбросов устройств исчерпан") << "the ordinary mapping's message";
  } catch (...) {
    ADD_FAILURE() << failureText(std::current_exception());
  }
}

// Each case has a seat of its own with its own Retry-After: "5400" gives 5400 s, while "0", "abc"
// and a missing header all give no wait, though the refusal is still recognised as one.
TEST_F(DevicesTest, TheQuotaRefusalCarriesOnlyAUsableRetryAfterAndNeedsItsCode) {
  rig.sharing.share(11);
  std::vector<nlohmann::json> list;
  const struct {
    std::int64_t seat;
    std::optional<std::string> header;
    std::optional<std::chrono::seconds> expected;
  } cases[] = {{601, "5400", 5400s}, {602, "0", std::nullopt}, {603, "abc", std::nullopt}, {604, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    list.push_back(rig.sharing.addParticipant(11, c.seat, 1));
    // A total of 0 means that the very first removal is refused, with none to be spent beforehand.
    rig.devices.track(c.seat, {.resetsTotal = 0, .retryAfter = c.header});
  }
  rig.list(list);
  rig.startAs(SharingRig::kParticipant);
  auto api = rig.sharesApi();
  for (const auto& c : cases) {
    const auto failure = rig.failureOf(api->resetSeatDevice(c.seat, "HWID-1"));
    try {
      std::rethrow_exception(failure);
    } catch (const RemovalQuotaException& e) {
      EXPECT_EQ(e.retryAfter(), c.expected) << c.header.value_or("(no header)");
    } catch (...) {
      ADD_FAILURE() << c.seat << ": " << failureText(std::current_exception());
    }
  }
  // 429 without the service's code is an ordinary client error.
  rig.account.service->on("POST", SubscriptionSharesApi::pathOf("/participants/601/devices/reset"),
                          test::Reply::json(429, R"({"detail":"Too many requests"})"));
  // Seat 601 gave a quota refusal a moment ago. The status is still 429 and only the code is gone
  // from the body, so a difference in the outcome can come from nothing else.
  const auto plain = rig.failureOf(api->resetSeatDevice(601, "HWID-1"));
  try {
    // Stands before the broader handler, so that a quota refusal cannot pass as an ordinary client
    // error.
    std::rethrow_exception(plain);
  } catch (const RemovalQuotaException&) {
    ADD_FAILURE() << "not a quota refusal";
  } catch (const ApiClientException& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(e.message(), "Too many requests");
  } catch (...) {
    ADD_FAILURE() << failureText(std::current_exception());
  }
}

// The seat's id 501 is also its id in the participant's list, which is how the pull finds it. The
// limit of 2 expected below is the one given to addParticipant.
TEST_F(DevicesTest, ASeatListsTheParticipantsOwnDevices) {
  rig.sharing.share(11);
  const auto seat = rig.sharing.addParticipant(11, 501, 2);
  rig.list({seat});
  rig.startAs(SharingRig::kParticipant);
  rig.account.list();
  pullAsThisDevice(501);
  const auto devices = rig.run(devicesProviderFor(DevicesScope::seat, 501).future(rig.container()));
  ASSERT_EQ(devices.devices.size(), 1u);
  EXPECT_EQ(devices.devicesLimit, 2);
  const auto removed = rig.run(rig.sharesApi()->resetSeatDevice(501, *devices.devices[0].hwid));
  EXPECT_TRUE(removed.success);
  devicesProviderFor(DevicesScope::seat, 501).invalidate(rig.container());
  EXPECT_TRUE(rig.run(devicesProviderFor(DevicesScope::seat, 501).future(rig.container())).devices.empty());
  // Guards the choice made in DevicesOf: the right devices could still arrive with the wrong
  // family touched on the way.
  EXPECT_FALSE(rig.container().exists(subscriptionDevicesProvider(501))) << "the seat's scope reads the seat's family only";
}

// Covers lenient and strict reading of one answer. Missing counts become 0, but missing limits
// stay empty, so that "no limit given" is not mistaken for a limit of zero.
TEST_F(DevicesTest, DevicesAnswersReadAsTheirRecordSays) {
  startOwning({rig.account.subscriptions->subscription(7)});
  rig.devices.serve(7);
  auto api = subscriptionsApi();
  rig.devices.reshape(7, [](nlohmann::json& a) {
    a.erase("shared_devices");
    a.erase("share_participants");
    a.erase("devices_limit");
    a.erase("owner_devices_limit");
    // A fractional count is cut, not rounded, so 3.9 reads as 3; the cooldown hours keep their
    // fraction.
    a["online_count"] = 3.9;
    a["cooldown_hours_remaining"] = 2.25;
  });
  const auto read = rig.run(api->fetchSubscriptionDevices(7));
  EXPECT_EQ(read.sharedDevices, 0);
  EXPECT_EQ(read.shareParticipants, 0);
  EXPECT_EQ(read.devicesLimit, std::nullopt);
  EXPECT_EQ(read.ownerDevicesLimit, std::nullopt);
  EXPECT_EQ(read.onlineCount, 3);
  EXPECT_EQ(read.cooldownHoursRemaining, 2.25) << "kept as a real";

  rig.devices.reshape(7, [](nlohmann::json& a) {
    // Device A is well formed and only B's date cannot be read, which is enough to reject the list
    // as a whole.
    a["devices"] = {{{"hwid", "A"}, {"updated_at", "2026-12-27T10:00:00Z"}}, {{"hwid", "B"}, {"updated_at", "yesterday"}}};
  });
  const auto failure = rig.failureOf(api->fetchSubscriptionDevices(7));
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::server) << "the whole answer, not just that device";
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves the detail after it open.
    EXPECT_EQ(e.message().rfind("Malformed response: ", 0), 0u) << e.message();
  } catch (...) {
    ADD_FAILURE() << failureText(std::current_exception());
  }
}

nlohmann::json owned(test::FakeSubscriptions& subscriptions, std::int64_t id) { return subscriptions.subscription(id); }

// With 45 ids the chunks are 20, 20 and 5, so both full chunks and a short last one are covered.
TEST_F(DevicesTest, OwnedCountsAreReadInChunksOfTwentyOneAfterAnotherAndAgainOnlyOnAReload) {
  std::vector<nlohmann::json> list;
  std::vector<std::int64_t> ids(45);
  std::iota(ids.begin(), ids.end(), 1);
  for (const auto id : ids) {
    list.push_back(owned(*rig.account.subscriptions, id));
    rig.devices.serve(id);
  }
  rig.devices.setShared(3, 2, 1);
  // Holds each answer back long enough for a second chunk sent too early to be noticed as
  // overlapping.
  rig.devices.setBatchDelay(150ms);
  startOwning(list);

  // The empty listener keeps the provider watched, so that the reloads below make it build again
  // without a new read by the test.
  auto counts = rig.container().listen(ownedSubscriptionDevicesProvider,
                                       [](const state::AsyncValue<std::map<std::int64_t, DevicesListResponse>>&) {});
  const auto read = rig.run(rig.container().read(ownedSubscriptionDevicesProvider.future()));
  const auto batches = rig.devices.batchRequests();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0], std::vector<std::int64_t>(ids.begin(), ids.begin() + 20));
  EXPECT_EQ(batches[1], std::vector<std::int64_t>(ids.begin() + 20, ids.begin() + 40));
  EXPECT_EQ(batches[2], std::vector<std::int64_t>(ids.begin() + 40, ids.end()));
  EXPECT_FALSE(rig.devices.batchOverlapped()) << "each chunk is sent once the one before it has answered";
  ASSERT_EQ(read.size(), 45u) << "the entry of a key that is no number and the one that is no object are dropped";
  EXPECT_TRUE(read.at(1).success) << "supplied where the entry has none";
  EXPECT_EQ(read.at(3).sharedDevices, 2);

  // A field outside the signature changes: nothing is read again.
  rig.account.notifier()->applyNoteLocally(5, "Renamed");
  // Lets queued work run first; a needless read would otherwise start only after the count was
  // compared.
  test::pumpPending();
  EXPECT_EQ(batchesSent(), 3u);
  // A reload reads again: once, although it brings a new limit (the signature) and moves the
  // revision as well.
  list[9]["devices_count"] = 5;
  rig.list(list);
  rig.account.reload();
  // Waits for at least six batches, three more than before, and for data. The exact comparison
  // comes after another pump, so that a late extra batch is caught too.
  ASSERT_TRUE(test::pumpUntil([&] { return batchesSent() >= 6u && rig.container().read(ownedSubscriptionDevicesProvider).hasData(); }, 30s))
      << batchesSent();
  test::pumpPending();
  EXPECT_EQ(batchesSent(), 6u);

  // One chunk failing fails the whole read.
  rig.devices.failNextBatch(test::Reply::json(200, R"({"total":0})"));
  rig.account.reload();
  ASSERT_TRUE(test::pumpUntil([&] { return rig.container().read(ownedSubscriptionDevicesProvider).hasError(); }, 30s));
  const auto failure = rig.container().read(ownedSubscriptionDevicesProvider).error();
  EXPECT_NE(failureText(failure).find("devices missing in response"), std::string::npos) << failureText(failure);
  counts.cancel();
}

// Takes the path in build() where the signature has no value yet and the list has to be awaited.
// The two ids fit in one chunk, so a second batch would mean that two builds had both fetched.
TEST_F(DevicesTest, ACallerWaitingBeforeTheListLoadedGetsTheCounts) {
  rig.list({owned(*rig.account.subscriptions, 1), owned(*rig.account.subscriptions, 2)});
  rig.devices.serve(1);
  rig.devices.serve(2);
  rig.startAs(SharingRig::kOwner);
  // Asked at once, nobody watching it, the list still loading.
  auto waiting = rig.container().read(ownedSubscriptionDevicesProvider.future());
  const auto read = rig.run(waiting);
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(batchesSent(), 1u);
}

// Each of the three is left out for a different reason: billed by traffic, not owned, not active.
// The signature is then empty and build() returns before asking for anything.
TEST_F(DevicesTest, TrafficPlansAndSeatsNeedNoRead) {
  auto traffic = owned(*rig.account.subscriptions, 1);
  traffic["tariff_type"] = "traffic_based";
  auto seat = owned(*rig.account.subscriptions, 2);
  seat["is_owner"] = false;
  auto inactive = owned(*rig.account.subscriptions, 3);
  inactive["is_active"] = false;
  startOwning({traffic, seat, inactive});
  EXPECT_TRUE(rig.run(rig.container().read(ownedSubscriptionDevicesProvider.future())).empty());
  test::pumpPending();
  EXPECT_EQ(batchesSent(), 0u);
  // The api holds to the same rule by itself: no ids, no request.
  EXPECT_TRUE(rig.run(subscriptionsApi()->fetchDevicesBatch({})).empty());
  EXPECT_EQ(batchesSent(), 0u);
}

}  // namespace
}  // namespace qv
