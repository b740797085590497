#include "desktop/notifications/notification_host.h"

namespace qv {

NotificationHost::NotificationHost(Gtk::Widget& child, ResumeRefreshTargets targets, BoolValueNotifier& windowVisible,
                                   state::ProviderContainer* container) {
  add(child);
  // One guard per host: a refresh at most every 30 s after the window came back.
  resume_ = refreshOnResume(windowVisible, std::make_shared<ResumeRefreshGuard>(), std::move(targets),
                            [mounted = mounted_] { return *mounted; });
  if (container) realtime_ = std::make_unique<RealtimeSessionLink>(*container, windowVisible);
}

NotificationHost::~NotificationHost() {
  *mounted_ = false;
  resume_.cancel();
  realtime_.reset();
}

}  // namespace qv
