#include "desktop/notifications/notification_host.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "platform/async/async.h"

namespace qv {
namespace {

TEST(NotificationHost, RefreshesOnReturnFromTheTrayWhileItLives) {
  BoolValueNotifier visible(true);
  int refreshes = 0;
  ResumeRefreshTargets targets;
  targets.invalidateSubscriptions = [&] { ++refreshes; };
  targets.refreshCurrentUser = [] {};
  targets.invalidatePaymentHistory = [] {};
  targets.invalidateNotifications = [] {};
  targets.invalidateSupportUnread = [] {};
  targets.isGuestSession = [] { return false; };
  targets.guardsVeto = [] { return false; };

  Gtk::Label child("content");
  {
    NotificationHost host(child, targets, visible);
    EXPECT_EQ(host.get_child(), &child);
    visible.set(false);
    visible.set(true);
    async::runPending();
    EXPECT_EQ(refreshes, 1);
    host.remove();
  }
  // The listener ends with the host.
  visible.set(false);
  visible.set(true);
  async::runPending();
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace qv
