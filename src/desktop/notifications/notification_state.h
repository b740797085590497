#pragma once
// The notification centre's state: the paged list with its optimistic actions, the unread
// count the badges show, and the category preferences.
//
// While the list holds every notification (no more pages), the unread count follows it;
// otherwise the count comes from the service, fetched again after each action.

#include <functional>
#include <string>
#include <vector>

#include "desktop/notifications/notification_records.h"
#include "desktop/notifications/notifications_api.h"
#include "platform/state/state.h"

namespace qv {

class NotificationListNotifier : public state::AsyncNotifier<NotificationListState> {
 public:
  async::Future<NotificationListState> build() override;

  // Drops the list and the count and waits for the list's first page again.
  async::Future<void> refreshNotifications();
  // The next page, merged by id; one fetch at a time, none without more pages.
  async::Future<void> loadNextNotificationPage();
  // Each changes the list at once, then asks the service; a failure restores what it changed
  // and is passed on.
  async::Future<void> markNotificationRead(std::string id);
  async::Future<void> markAllNotificationsRead();
  async::Future<void> deleteNotification(std::string id);
  async::Future<void> deleteAllNotifications();

  int builds() const { return builds_; }

 private:
  using ServiceCall = std::function<async::Future<void>(NotificationsApi&)>;
  using Restore = std::function<void(NotificationListState&)>;
  // Shows `changed` at once, then makes the call; a failure lets `restore` put back what the
  // action changed in the list as it is then, and is passed on.
  async::Future<void> runOptimistic(NotificationListState changed, ServiceCall call, Restore restore);
  void publish(NotificationListState next);
  void syncUnreadFromList();
  void refreshUnreadIfPartial();
  const NotificationListState* current() const { return state().valueOrNull(); }

  int builds_ = 0;
};

class UnreadNotificationCount : public state::AsyncNotifier<int> {
 public:
  async::Future<int> build() override;
  void setCount(int count);
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};

extern const state::AsyncNotifierProvider<NotificationListNotifier> notificationListProvider;
extern const state::AsyncNotifierProvider<UnreadNotificationCount> unreadNotificationCountProvider;

class NotificationPreferencesNotifier : public state::AsyncNotifier<NotificationPreferences> {
 public:
  async::Future<NotificationPreferences> build() override;
};
extern const state::AsyncNotifierProvider<NotificationPreferencesNotifier> notificationPreferencesProvider;

}  // namespace qv
