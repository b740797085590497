#pragma once
// The in-app notification list and its unread count as the resume refresh sees them. The
// desktop integration's notification centre replaces the builds when it lands; until then
// there are no notifications.

#include <string>
#include <vector>

#include "platform/state/state.h"

namespace qv {

struct InAppNotification {
  std::string id;
  bool operator==(const InAppNotification&) const = default;
};

class NotificationListNotifier : public state::AsyncNotifier<std::vector<InAppNotification>> {
 public:
  async::Future<std::vector<InAppNotification>> build() override {
    ++builds_;
    return async::makeReady(std::vector<InAppNotification>{});
  }
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};

class UnreadNotificationCountNotifier : public state::AsyncNotifier<int> {
 public:
  async::Future<int> build() override {
    ++builds_;
    return async::makeReady(0);
  }
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};

inline const auto notificationListProvider = state::asyncNotifierProvider<NotificationListNotifier>();
inline const auto unreadNotificationCountProvider = state::asyncNotifierProvider<UnreadNotificationCountNotifier>();

}  // namespace qv
