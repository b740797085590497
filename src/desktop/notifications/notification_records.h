#pragma once
// The service's in-app notifications as the client reads them: one item, one page of the list,
// the list the centre holds, and the category preferences.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/clock.h"

namespace qv {

inline constexpr int kNotificationPageSize = 20;

struct NotificationItem {
  std::string id;
  std::string type;
  std::string priority;
  std::string title;
  std::string message;
  async::WallTime timestamp;
  bool isRead = false;
  std::optional<std::string> actionUrl;
  std::optional<std::string> actionLabel;
  std::optional<nlohmann::json> metadata;  // an object when present

  // Fails (json::JsonReadError) when a required text is missing or the timestamp text is no
  // date-time; a timestamp that is no text reads as `now`.
  static NotificationItem fromJson(const nlohmann::json& object, async::WallTime now);
  bool important() const { return priority == "urgent" || priority == "high"; }
  NotificationItem withRead(bool read) const {
    NotificationItem copy = *this;
    copy.isRead = read;
    return copy;
  }
  bool operator==(const NotificationItem&) const = default;
};

struct NotificationPage {
  std::vector<NotificationItem> items;
  bool hasMore = false;
  // {"data": [...], "pagination": {...}}: "data" must be a list; its non-object elements are
  // skipped; one unreadable item fails the whole page.
  static NotificationPage fromJson(const nlohmann::json& body, async::WallTime now);
  bool operator==(const NotificationPage&) const = default;
};

struct NotificationListState {
  std::vector<NotificationItem> items;
  bool hasMore = false;
  bool loadingMore = false;
  bool operator==(const NotificationListState&) const = default;
};

struct NotificationPreferences {
  std::vector<std::string> mutedCategories;
  std::vector<std::string> availableCategories;
  // A key whose value is no list reads empty; non-text elements are skipped.
  static NotificationPreferences fromJson(const nlohmann::json& body);
  bool operator==(const NotificationPreferences&) const = default;
};

// The satisfaction survey: type "survey" without a "churn_id" in the metadata.
bool isNpsSurveyItem(std::string_view type, const std::optional<nlohmann::json>& metadata);
inline bool isNpsSurveyItem(const NotificationItem& item) { return isNpsSurveyItem(item.type, item.metadata); }

// The items not yet read.
int unreadCountOf(const std::vector<NotificationItem>& items);

// Puts `former` items whose ids are in `ids` and missing from `current` back at their former
// index (or at the end when the list is shorter now), in former order.
std::vector<NotificationItem> restoreNotifications(std::vector<NotificationItem> current,
                                                   const std::vector<NotificationItem>& former,
                                                   const std::vector<std::string>& ids);
// isRead false on the current items with these ids.
std::vector<NotificationItem> markNotificationsUnread(std::vector<NotificationItem> current,
                                                      const std::vector<std::string>& ids);

}  // namespace qv
