#pragma once
// The notification endpoints of the service API, through the service client (its headers,
// token refresh and retries). Every failure is an ApiException.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/notifications/notification_records.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"

namespace qv {

inline constexpr std::string_view kNotificationsApiPath = "/api/notifications";
inline constexpr std::string_view kNotificationsUnreadPath = "/api/notifications/unread-count";
inline constexpr std::string_view kNotificationsReadPath = "/api/notifications/read";
inline constexpr std::string_view kNotificationsPreferencesPath = "/api/notifications/preferences";

// The path of one notification: the id percent-encoded as one segment. None for an id that
// cannot be one ("", "." and "..").
std::optional<std::string> notificationItemPath(std::string_view id);

class NotificationsApi {
 public:
  explicit NotificationsApi(std::shared_ptr<ApiClient> client, async::Clock& clock = async::currentClock())
      : client_(std::move(client)), clock_(clock) {}

  async::Future<NotificationPage> fetchNotificationPage(int limit, int offset);
  async::Future<int> fetchUnreadNotificationCount();
  // One id, or none for every notification.
  async::Future<int> markNotificationsReadRequest(std::optional<std::vector<std::string>> ids);
  async::Future<void> deleteNotificationRequest(std::string id);
  async::Future<int> deleteAllNotificationsRequest();
  async::Future<NotificationPreferences> fetchNotificationPreferences();
  async::Future<NotificationPreferences> saveNotificationPreferences(std::vector<std::string> muted);

 private:
  std::shared_ptr<ApiClient> client_;
  async::Clock& clock_;
};

class NotificationsApiNotifier : public state::AsyncNotifier<std::shared_ptr<NotificationsApi>> {
 public:
  async::Future<std::shared_ptr<NotificationsApi>> build() override;
};
extern const state::AsyncNotifierProvider<NotificationsApiNotifier> notificationsApiProvider;

}  // namespace qv
