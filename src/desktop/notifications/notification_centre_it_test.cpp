// The notification centre's list, count and preferences against the fake service over
// loopback HTTPS, signed in with a token pair in a real keyring.
#include <gtest/gtest.h>

#include "desktop/notifications/notification_state.h"
#include "desktop/notifications/notification_test_service.h"
#include "service/errors/api_error.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeNotifications;
using test::Reply;

// Builds items n0, n1 and so on, read from index firstRead onward. With (20, 17), n17, n18 and n19
// are read and 17 stay unread; the default of -1 fails the firstRead >= 0 test, so none is read.
json itemsNumbered(int count, int firstRead = -1) {
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back(FakeNotifications::item("n" + std::to_string(i), "Item " + std::to_string(i), i >= firstRead && firstRead >= 0));
  return items;
}

std::vector<std::string> idsOf(const NotificationListState& state) {
  std::vector<std::string> ids;
  for (const auto& i : state.items) ids.push_back(i.id);
  return ids;
}

// The helpers go through the container of one fixture, so what a test reads is the state the
// notifier has just changed. list() and unread() wait on the provider's future, whereas the tests
// read the provider itself when they want its state at that moment.
class NotificationCentre : public testing::Test {
 protected:
  NotificationListState list() { return async::runUntil(c().read(notificationListProvider.future()), 30s); }
  int unread() { return async::runUntil(c().read(unreadNotificationCountProvider.future()), 30s); }
  std::shared_ptr<NotificationListNotifier> notifier() { return c().read(notificationListProvider.notifier()); }
  state::ProviderContainer& c() { return *fx.container; }
  // The failure an action ends with, as the user reads it.
  template <class F>
  std::string failureOf(F future) {
    // Returns an empty string when the future succeeds, so the tests take a non-empty result as
    // proof of failure. An exception other than ApiException is not caught and fails the test.
    try {
      async::runUntil(future, 30s);
    } catch (const ApiException& e) {
      return e.message();
    }
    return "";
  }

  test::NotificationServiceFixture fx;
};

TEST_F(NotificationCentre, AWholeListOfTwentyFetchesNoSecondPageAndCarriesTheUnreadCount) {
  fx.notes.setItems(itemsNumbered(20, 17));  // 17 unread, 3 read
  // The listener is held until the test ends, so the count provider stays listened to while the
  // list changes beneath it.
  auto keepCount = c().listen(unreadNotificationCountProvider, [](const auto&) {});
  EXPECT_EQ(unread(), 17);
  const auto first = list();
  ASSERT_EQ(first.items.size(), 20u);
  EXPECT_FALSE(first.hasMore);
  const auto page = fx.service.requestsTo("/api/notifications").at(0);
  EXPECT_EQ(page.params.at("limit"), "20");
  EXPECT_EQ(page.params.at("offset"), "0");

  // All 20 items came in one page and hasMore is false, so this call must finish without a request
  // and leave the list path at the single request made above.
  async::runUntil(notifier()->loadNextNotificationPage(), 10s);
  EXPECT_EQ(fx.service.countOf("/api/notifications"), 1u) << "no page 2 without has_more";

  // The number of count requests is taken before the action. As the whole list is held, zero
  // unread can be worked out from it, and the number must be the same afterwards.
  const auto countRequests = fx.service.countOf("/api/notifications/unread-count");
  async::runUntil(notifier()->markAllNotificationsRead(), 30s);
  EXPECT_EQ(c().read(unreadNotificationCountProvider).value(), 0);
  EXPECT_EQ(fx.service.countOf("/api/notifications/unread-count"), countRequests) << "the count follows the list";
  const auto read = fx.service.requestsTo("/api/notifications/read").at(0);
  // A null id list is how "all of them" is sent, in contrast to the one-element list for a single
  // item.
  EXPECT_EQ(json::parse(read.body), json({{"notification_ids", nullptr}}));
}

TEST_F(NotificationCentre, PartialListsAskTheServiceForTheCountAndMergePagesById) {
  fx.notes.setItems(itemsNumbered(25));
  auto keepCount = c().listen(unreadNotificationCountProvider, [](const auto&) {});
  EXPECT_EQ(unread(), 25);
  auto first = list();
  EXPECT_TRUE(first.hasMore);
  ASSERT_EQ(first.items.size(), 20u);

  // Only 20 of the 25 items are held, so the unread total cannot be derived from the list. Marking
  // n3 must therefore bring a new count request, and 25 falls to 24.
  const auto countRequests = fx.service.countOf("/api/notifications/unread-count");
  async::runUntil(notifier()->markNotificationRead("n3"), 30s);
  EXPECT_TRUE(c().read(notificationListProvider).value().items.at(3).isRead);
  EXPECT_EQ(json::parse(fx.service.requestsTo("/api/notifications/read").back().body), json({{"notification_ids", {"n3"}}}));
  EXPECT_EQ(unread(), 24);
  EXPECT_GT(fx.service.countOf("/api/notifications/unread-count"), countRequests);

  // Page 2 starts at the number held; an item that moved onto it is not taken twice.
  json shifted = itemsNumbered(25);
  // With "fresh" in front, each item moves one place down: offset 20 now begins at n19, which is
  // already held. The page brings n19 to n24, six items, of which five are new, so the merged list
  // has 20 + 5 = 25. "fresh" itself sits at offset 0 and is not fetched.
  shifted.insert(shifted.begin(), FakeNotifications::item("fresh", "Fresh"));
  fx.notes.setItems(shifted);
  async::runUntil(notifier()->loadNextNotificationPage(), 30s);
  const auto merged = c().read(notificationListProvider).value();
  EXPECT_EQ(fx.service.requestsTo("/api/notifications").back().params.at("offset"), "20");
  ASSERT_EQ(merged.items.size(), 25u);
  EXPECT_EQ(merged.items.back().id, "n24");
  EXPECT_TRUE(merged.hasMore == false);
  EXPECT_FALSE(merged.loadingMore);
}

TEST_F(NotificationCentre, AFailedDeleteComesBackInPlaceAndTheIdTravelsAsOneEncodedSegment) {
  json items = itemsNumbered(3);
  // The odd id goes in at index 1, between two others, so a restore that appended it or put it
  // first would show up in the order.
  items.insert(items.begin() + 1, FakeNotifications::item("a/b c?", "Odd id"));
  fx.notes.setItems(items);
  EXPECT_EQ(idsOf(list()), (std::vector<std::string>{"n0", "a/b c?", "n1", "n2"}));

  // What the client puts on the wire, seen at its last hook.
  struct UrlRecorder : http::Interceptor {
    std::vector<std::string> urls;
    async::Future<http::Request> onRequest(http::Request request) override {
      // Only DELETE URLs are kept, so other requests cannot disturb the count of one checked
      // below. The request is passed on unchanged.
      if (request.method == "DELETE") urls.push_back(request.url());
      return async::makeReady(std::move(request));
    }
  };
  auto recorder = std::make_shared<UrlRecorder>();
  async::runUntil(c().read(apiClientProvider.future()), 30s)->http().addInterceptor(recorder);
  // The server reads the path back decoded: "?" and the blank arrive inside the one segment.
  fx.notes.failNext("DELETE", "/api/notifications/a/b c?", Reply::json(503, R"({"detail":"Maintenance"})"));
  // The item leaves the list before the answer is awaited, which is why the state is checked
  // between this call and failureOf. The 503 then has to bring it back to index 1.
  auto deleting = notifier()->deleteNotification("a/b c?");
  EXPECT_EQ(idsOf(c().read(notificationListProvider).value()), (std::vector<std::string>{"n0", "n1", "n2"}));
  EXPECT_FALSE(failureOf(deleting).empty());
  EXPECT_EQ(idsOf(c().read(notificationListProvider).value()), (std::vector<std::string>{"n0", "a/b c?", "n1", "n2"}));
  const auto deletes = fx.service.requestsTo("/api/notifications/a/b c?");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].method, "DELETE");
  // An unescaped "?" would have started a query and cut the path short. An empty query and a
  // matching decoded path show that the id stayed whole; on the wire "/" is %2F, the blank %20 and
  // "?" %3F.
  EXPECT_TRUE(deletes[0].query.empty());
  ASSERT_EQ(recorder->urls.size(), 1u);
  EXPECT_EQ(recorder->urls[0], fx.service.url("/api/notifications/a%2Fb%20c%3F"));

  // The prepared failure was used up by the first attempt, so this one reaches the fake's own data
  // and leaves three items there too.
  async::runUntil(notifier()->deleteNotification("a/b c?"), 30s);
  EXPECT_EQ(idsOf(c().read(notificationListProvider).value()), (std::vector<std::string>{"n0", "n1", "n2"}));
  EXPECT_EQ(fx.notes.items().size(), 3u);

  // An id that cannot be a path segment never leaves the client.
  for (const std::string bad : {"", ".", ".."}) {
    // Counted again for each id, so that every rejection is checked on its own. "." and ".." have
    // a special meaning in URL paths, and an empty id gives no segment at all.
    const auto before = fx.service.requests().size();
    EXPECT_EQ(failureOf(notifier()->deleteNotification(bad)), "Invalid notification id");
    EXPECT_EQ(fx.service.requests().size(), before);
  }
}

TEST_F(NotificationCentre, AFailedDeleteAllPutsEveryItemBackWithItsMorePages) {
  fx.notes.setItems(itemsNumbered(22));
  ASSERT_TRUE(list().hasMore);
  fx.notes.failNext("DELETE", "/api/notifications", Reply::json(500, R"({"detail":"Nope"})"));
  auto deleting = notifier()->deleteAllNotifications();
  // The list empties and hasMore drops at once, before the service has answered. Both must return
  // after the failure: 20 of the 22 items are held, so without hasMore the last two could no
  // longer be reached.
  EXPECT_TRUE(c().read(notificationListProvider).value().items.empty());
  EXPECT_FALSE(c().read(notificationListProvider).value().hasMore);
  EXPECT_FALSE(failureOf(deleting).empty());
  const auto restored = c().read(notificationListProvider).value();
  EXPECT_EQ(restored.items.size(), 20u);
  EXPECT_TRUE(restored.hasMore);
  EXPECT_EQ(restored.items.front().id, "n0");
  EXPECT_EQ(restored.items.back().id, "n19");

  // The fake ends up empty as well, so the two items that were never loaded are deleted along with
  // the 20 held.
  async::runUntil(notifier()->deleteAllNotifications(), 30s);
  EXPECT_TRUE(c().read(notificationListProvider).value().items.empty());
  EXPECT_TRUE(fx.notes.items().empty());
}

TEST_F(NotificationCentre, AFailedMarkLeavesTheItemUnreadAgain) {
  fx.notes.setItems(itemsNumbered(2));
  list();
  // The 2 makes two POSTs fail: the first answers the single mark and the second the mark-all
  // further down. The body has no detail text, yet the user must still get a message.
  fx.notes.failNext("POST", "/api/notifications/read", Reply::json(500, "{}"), 2);
  auto marking = notifier()->markNotificationRead("n1");
  // The item shows as read while the request is under way and goes back to unread once it fails.
  EXPECT_TRUE(c().read(notificationListProvider).value().items.at(1).isRead);
  EXPECT_FALSE(failureOf(marking).empty());
  EXPECT_FALSE(c().read(notificationListProvider).value().items.at(1).isRead);
  EXPECT_FALSE(failureOf(notifier()->markAllNotificationsRead()).empty());
  const auto after = c().read(notificationListProvider).value();
  for (const auto& item : after.items) EXPECT_FALSE(item.isRead);
}

TEST_F(NotificationCentre, UnreadableAnswersFailTheirPageWhole) {
  struct Case {
    const char* name;
    json body;
  };
  // A title is required, and a timestamp that is present must parse. One bad item fails the page
  // rather than being left out of it.
  json noTitle = FakeNotifications::item("x", "x");
  noTitle.erase("title");
  json badTime = FakeNotifications::item("y", "y", false, "yesterday");
  const Case cases[] = {
      {"item without a title", {{"data", {noTitle}}, {"pagination", {{"has_more", false}}}}},
      {"timestamp that is no date-time", {{"data", {badTime}}, {"pagination", json::object()}}},
      {"data that is no list", {{"data", json::object()}}},
  };
  for (const auto& c0 : cases) {
    fx.notes.failNext("GET", "/api/notifications", Reply::json(200, c0.body.dump()));
    // Invalidating makes the next read load again, so it meets the answer prepared just above and
    // not the result of the previous case.
    c().invalidate(notificationListProvider);
    auto loading = c().read(notificationListProvider.future());
    EXPECT_THROW(async::runUntil(loading, 30s), ApiException) << c0.name;
    EXPECT_TRUE(c().read(notificationListProvider).hasError()) << c0.name;
  }
  // A later page that cannot be read keeps what is held.
  fx.notes.setItems(itemsNumbered(21));
  c().invalidate(notificationListProvider);
  ASSERT_EQ(list().items.size(), 20u);
  // The second page fails on its only item. The 20 held items stay, hasMore stays true so that the
  // page can be asked for again, and loadingMore is cleared, or the list would look busy for good.
  fx.notes.failNext("GET", "/api/notifications", Reply::json(200, json({{"data", {noTitle}}}).dump()));
  EXPECT_FALSE(failureOf(notifier()->loadNextNotificationPage()).empty());
  const auto kept = c().read(notificationListProvider).value();
  EXPECT_EQ(kept.items.size(), 20u);
  EXPECT_TRUE(kept.hasMore);
  EXPECT_FALSE(kept.loadingMore);
  // Extra or odd fields read as the rules say.
  json odd = FakeNotifications::item("z", "z");
  // Optional fields of the wrong type do not fail the item: "yes" is not a boolean and reads as
  // unread, while an array as metadata and a number as link read as unset.
  odd.erase("timestamp");
  odd["is_read"] = "yes";
  odd["metadata"] = json::array({1});
  odd["action_url"] = 7;
  fx.notes.setItems(json::array({odd, "not an object"}));
  c().invalidate(notificationListProvider);
  // Two entries were sent and one is left, because an entry that is not an object is skipped.
  const auto read = list();
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_FALSE(read.items[0].isRead);
  EXPECT_FALSE(read.items[0].metadata);
  EXPECT_FALSE(read.items[0].actionUrl);
  // A missing timestamp reads as roughly the present time, hence the check against a minute and
  // not an exact value.
  EXPECT_LT(std::chrono::system_clock::now() - read.items[0].timestamp, 60s);
}

TEST_F(NotificationCentre, PreferencesReadAndSave) {
  fx.notes.setPreferences({"promo"}, {"subscriptions", "promo"});
  auto prefs = async::runUntil(c().read(notificationPreferencesProvider.future()), 30s);
  EXPECT_EQ(prefs.mutedCategories, (std::vector<std::string>{"promo"}));
  EXPECT_EQ(prefs.availableCategories, (std::vector<std::string>{"subscriptions", "promo"}));
  auto api = async::runUntil(c().read(notificationsApiProvider.future()), 30s);
  // The save sends the complete muted list, not a change to it, and only that field goes into the
  // body. The result holds the categories as saved.
  auto saved = async::runUntil(api->saveNotificationPreferences({"promo", "referral"}), 30s);
  EXPECT_EQ(saved.mutedCategories, (std::vector<std::string>{"promo", "referral"}));
  EXPECT_EQ(json::parse(fx.service.requestsTo("/api/notifications/preferences").back().body),
            json({{"muted_categories", {"promo", "referral"}}}));
  // Here failNext supplies a successful answer with wrong types: a string and an object where
  // lists belong. Both read as empty lists and the load does not fail.
  fx.notes.failNext("GET", "/api/notifications/preferences",
                    Reply::json(200, R"({"muted_categories": "promo", "available_categories": {"a": 1}})"));
  c().invalidate(notificationPreferencesProvider);
  prefs = async::runUntil(c().read(notificationPreferencesProvider.future()), 30s);
  EXPECT_TRUE(prefs.mutedCategories.empty());
  EXPECT_TRUE(prefs.availableCategories.empty());
}

}  // namespace
}  // namespace qv
