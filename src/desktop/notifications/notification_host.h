#pragma once
// The application-level wrapper for realtime notification events. Its life is the life of the
// resume refresh and of the realtime channel's link to the session: the listeners on the
// window's visibility and the session start with the host and end with it. The realtime
// events themselves arrive with the notification centre.

#include <gtkmm/bin.h>

#include <memory>

#include "desktop/notifications/realtime_session_link.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/lifecycle/resume_refresh.h"

namespace qv {

class NotificationHost : public Gtk::Bin {
 public:
  // With a container, the realtime channel follows the session while the host lives.
  NotificationHost(Gtk::Widget& child, ResumeRefreshTargets targets,
                   BoolValueNotifier& windowVisible = windowVisibleNotifier(),
                   state::ProviderContainer* container = nullptr);
  ~NotificationHost() override;

 private:
  std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
  async::Subscription resume_;
  std::unique_ptr<RealtimeSessionLink> realtime_;
};

}  // namespace qv
