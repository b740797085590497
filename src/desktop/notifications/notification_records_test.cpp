/*
 * Checks the record helpers and the item path on plain values, with no container and no service
 * running. Most tests walk a small table of inputs. Lists are compared by their ids alone, so the
 * restoring test fixes order and membership but not the other fields of an item.
 */
#include "desktop/notifications/notification_records.h"

#include <gtest/gtest.h>

#include "desktop/notifications/notifications_api.h"

namespace qv {
namespace {

NotificationItem itemWith(std::string id) {
  NotificationItem item;
  item.id = std::move(id);
  return item;
}

std::vector<std::string> ids(const std::vector<NotificationItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(NotificationRecords, TheSurveyTestLooksForAChurnId) {
  struct Case {
    const char* type;
    std::optional<nlohmann::json> metadata;
    bool nps;
  };
  // Missing metadata, an empty object and an unrelated key all leave a survey an NPS one; the key
  // churn_id takes it out, and a news item is none even without metadata.
  const Case cases[] = {
      {"survey", std::nullopt, true},
      {"survey", nlohmann::json::object(), true},
      {"survey", nlohmann::json{{"survey", "nps"}}, true},
      {"survey", nlohmann::json{{"churn_id", 4}}, false},
      {"news", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNpsSurveyItem(c.type, c.metadata), c.nps) << c.type;
}

TEST(NotificationRecords, RestoringPutsItemsBackAtTheirFormerPlacesInTheCurrentList) {
  const std::vector<NotificationItem> former = {itemWith("a"), itemWith("b"), itemWith("c"), itemWith("d")};
  struct Case {
    std::vector<std::string> current;
    std::vector<std::string> restore;
    std::vector<std::string> expected;
  };
  // The place is the index in `former`: c stood at 2, so it lands between y and z although that
  // list shares no id with the old one. d stood at 3, beyond a list of two, and goes to the end.
  const Case cases[] = {
      {{"a", "c", "d"}, {"b"}, {"a", "b", "c", "d"}},
      {{}, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
      {{"new", "a"}, {"d"}, {"new", "a", "d"}},          // shorter now: at the end
      {{"x", "y", "z", "w", "v"}, {"c"}, {"x", "y", "c", "z", "w", "v"}},
      {{"a", "b"}, {"b"}, {"a", "b"}},                   // already there
  };
  for (const auto& c : cases) {
    std::vector<NotificationItem> current;
    for (const auto& id : c.current) current.push_back(itemWith(id));
    EXPECT_EQ(ids(restoreNotifications(current, former, c.restore)), c.expected);
  }
}

TEST(NotificationRecords, OneItemPathPerIdAndNoneForIdsThatAreNoSegment) {
  EXPECT_EQ(notificationItemPath("n1"), "/api/notifications/n1");
  EXPECT_EQ(notificationItemPath("a/b c?#%"), "/api/notifications/a%2Fb%20c%3F%23%25");
  // Text outside ASCII is escaped byte by byte as UTF-8, so these six letters give twelve escapes.
  EXPECT_EQ(notificationItemPath("привет"), "/api/notifications/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82");
  for (const std::string bad : {"", ".", ".."}) EXPECT_FALSE(notificationItemPath(bad)) << bad;
}

// The match is exact in case: "HIGH" is not important.
TEST(NotificationRecords, ImportanceIsUrgentOrHigh) {
  for (const auto& [priority, important] : std::vector<std::pair<std::string, bool>>{
           {"urgent", true}, {"high", true}, {"normal", false}, {"HIGH", false}, {"", false}}) {
    NotificationItem item;
    item.priority = priority;
    EXPECT_EQ(item.important(), important) << priority;
  }
}

}  // namespace
}  // namespace qv
