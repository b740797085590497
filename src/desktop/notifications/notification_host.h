#pragma once
// The application-level wrapper for realtime notification events. Its life is the life of the
// resume refresh: the listener on the window's visibility and its guard start with the host
// and end with it. The realtime events themselves arrive with the notification centre.

#include <gtkmm/bin.h>

#include <memory>

#include "platform/async/subscription.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/lifecycle/resume_refresh.h"

namespace qv {

class NotificationHost : public Gtk::Bin {
 public:
  NotificationHost(Gtk::Widget& child, ResumeRefreshTargets targets,
                   BoolValueNotifier& windowVisible = windowVisibleNotifier());
  ~NotificationHost() override;

 private:
  std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
  async::Subscription resume_;
};

}  // namespace qv
