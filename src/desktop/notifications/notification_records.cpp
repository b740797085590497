/*
 * Turns the service's notification JSON into typed records and offers list operations on them. The
 * page reader passes each object in its list to the item reader with the same `now`, and an
 * exception from one item leaves the page reader too. Optional fields and the preference lists
 * fall back to empty values instead of throwing. No state is kept here: the two editing functions
 * take their list by value, match items by id and return the changed copy.
 */
#include "desktop/notifications/notification_records.h"

#include <algorithm>
#include <set>

#include "platform/json/json.h"
#include "service/models/common/api_time.h"

namespace qv {

namespace {

// A null or a number counts as missing just like an absent key, but an empty string is accepted.
std::string requiredText(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) {
    throw json::JsonReadError("NotificationItem", std::string(key), "a required text is missing");
  }
  return it->get<std::string>();
}

// Absent, null and non-text values all give nullopt, while an empty string stays a present value,
// so callers may still meet "".
std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Order and duplicates are kept: ["a", 5, "b", "a"] gives a, b, a.
std::vector<std::string> textList(const nlohmann::json& body, std::string_view key) {
  std::vector<std::string> out;
  if (!body.is_object()) return out;
  const auto it = body.find(std::string(key));
  if (it == body.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

NotificationItem NotificationItem::fromJson(const nlohmann::json& object, async::WallTime now) {
  NotificationItem item;
  item.id = requiredText(object, "id");
  item.type = requiredText(object, "type");
  item.priority = requiredText(object, "priority");
  item.title = requiredText(object, "title");
  item.message = requiredText(object, "message");
  const auto stamp = object.find("timestamp");
  if (stamp != object.end() && stamp->is_string()) {
    const auto parsed = parseIso8601(stamp->get<std::string>());
    if (!parsed) throw ApiTimeFormatError("timestamp", stamp->get<std::string>());
    // The cast converts explicitly to the clock's resolution; any finer fraction would be cut off.
    item.timestamp = std::chrono::time_point_cast<async::WallTime::duration>(*parsed);
  } else {
    item.timestamp = now;
  }
  const auto read = object.find("is_read");
  // The type is checked before get<bool>(), which throws on other types. A 1 or the text "true"
  // therefore reads as unread.
  item.isRead = read != object.end() && read->is_boolean() && read->get<bool>();
  item.actionUrl = optionalText(object, "action_url");
  item.actionLabel = optionalText(object, "action_label");
  const auto meta = object.find("metadata");
  if (meta != object.end() && meta->is_object()) item.metadata = *meta;
  return item;
}

NotificationPage NotificationPage::fromJson(const nlohmann::json& body, async::WallTime now) {
  if (!body.is_object()) throw json::JsonReadError("NotificationPage", "", "the page is not an object");
  const auto data = body.find("data");
  if (data == body.end() || !data->is_array()) throw json::JsonReadError("NotificationPage", "data", "not a list");
  NotificationPage page;
  for (const auto& element : *data) {
    if (element.is_object()) page.items.push_back(NotificationItem::fromJson(element, now));
  }
  const auto pagination = body.find("pagination");
  // Without a usable "has_more", hasMore keeps its default of false, so the page reads as the last
  // one.
  if (pagination != body.end() && pagination->is_object()) {
    const auto more = pagination->find("has_more");
    page.hasMore = more != pagination->end() && more->is_boolean() && more->get<bool>();
  }
  return page;
}

NotificationPreferences NotificationPreferences::fromJson(const nlohmann::json& body) {
  return {textList(body, "muted_categories"), textList(body, "available_categories")};
}

bool isNpsSurveyItem(std::string_view type, const std::optional<nlohmann::json>& metadata) {
  if (type != "survey") return false;
  // Only the key's presence matters: {"churn_id": null} also rules the item out.
  return !(metadata && metadata->is_object() && metadata->contains("churn_id"));
}

int unreadCountOf(const std::vector<NotificationItem>& items) {
  return static_cast<int>(std::count_if(items.begin(), items.end(), [](const auto& i) { return !i.isRead; }));
}

// Walking `former` in ascending order makes the indexes work out. With former a, b, c, d, current
// a, d and ids b, c, b goes in at 1 and c at 2, giving a, b, c, d. Taking c first would put it
// after d and end as a, b, d, c.
std::vector<NotificationItem> restoreNotifications(std::vector<NotificationItem> current,
                                                   const std::vector<NotificationItem>& former,
                                                   const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (std::size_t index = 0; index < former.size(); ++index) {
    const auto& item = former[index];
    if (!wanted.contains(item.id)) continue;
    const bool present =
        std::any_of(current.begin(), current.end(), [&](const auto& c) { return c.id == item.id; });
    // An item already in the list keeps its current content and place, and no id is inserted
    // twice.
    if (present) continue;
    // Inserting past the end is undefined, so the index is clamped to the current size.
    const auto at = std::min(index, current.size());
    current.insert(current.begin() + static_cast<std::ptrdiff_t>(at), item);
  }
  return current;
}

// Sets the flag whatever it was before, so the ids should be only those that are meant to be
// unread; ids not in the list are ignored.
std::vector<NotificationItem> markNotificationsUnread(std::vector<NotificationItem> current,
                                                      const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (auto& item : current) {
    if (wanted.contains(item.id)) item.isRead = false;
  }
  return current;
}

}  // namespace qv
