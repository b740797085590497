#pragma once
// The invisible wrapper of the desktop pages that owns the application-wide reactions to the
// session and to the service's realtime channel: it starts the channel at the first sign-in,
// pauses it on sign-out or guest mode and starts it again at the next sign-in; it sets up the
// desktop notifications with its tap handler and turns every "new_notification" event into
// one; it refreshes other areas' data on realtime changes and when the application comes back;
// it makes the push registrar, drops its record on sign-out and runs its re-registration every
// 24 hours and on resume.

#include <gtkmm/bin.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/auth_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/coalesced_run.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "service/realtime/realtime_client.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/lifecycle/resume_refresh.h"

namespace qv {

inline constexpr std::chrono::hours kPushReRegisterEvery{24};
inline constexpr const char* kDefaultNotificationTitle = "Quorvane";

// A refresh a realtime event asks for; it completes when the refreshed data is in (at once when
// nothing waits for it), and never fails.
using RefreshPort = std::function<async::Future<void>()>;

// What the host reaches of areas it does not own; an unset function is skipped.
struct NotificationHostPorts {
  // The refresh when the application or its window comes back.
  ResumeRefreshTargets resume;
  // Opens a notification's link (the survey sheet, a tab, or a pushed page).
  std::function<void(const std::string& url)> openUrl;
  RefreshPort invalidateSubscriptions;
  RefreshPort refreshWalletAfterPayment;
  RefreshPort refreshSupportUnreadUnlessGuarded;
  RefreshPort invalidateGifts;
  RefreshPort invalidateReferrals;
  // Reads the latest release once (the update check); its value and failure are not used.
  std::function<void()> readLatestRelease;
  BoolValueNotifier* windowVisible = nullptr;  // windowVisibleNotifier() when unset
  BoolValueNotifier* foreground = nullptr;     // appVisibility().isForeground when unset
  async::Clock* clock = nullptr;
};

// "Открыть" for the Russian table, "Open" for the English one, none outside any table.
std::optional<std::string> openActionLabelFor(const Gtk::Widget& widget);

class NotificationHost : public Gtk::Bin {
 public:
  NotificationHost(Gtk::Widget& child, state::ProviderContainer& container, NotificationHostPorts ports);
  ~NotificationHost() override;

  bool started() const { return started_; }
  bool paused() const { return paused_; }

  // The steps, reachable for tests.
  void onSessionChange(const state::AsyncValue<AuthState>* previous, const state::AsyncValue<AuthState>& next);
  // The refreshes of one kind of event are coalesced: one in flight and one owed, however many
  // events of that kind arrive meanwhile (a flood costs two refreshes, not one per event).
  async::Future<void> handleRealtimeEvent(RealtimeEvent event);
  void onHostResume();
  async::Future<void> pushReRegisterCycle();

 private:
  async::Future<void> startNotificationHost();
  void pauseForSignOut();
  async::Future<void> restartAfterSignIn();
  async::Future<void> showNewNotification(nlohmann::json data);
  async::Future<void> coalesced(const std::string& event, async::CoalescedRun::Start run);
  async::Future<void> refreshed(std::vector<RefreshPort> ports);
  std::optional<std::string> openActionLabel() const;
  async::Clock& clock() const { return ports_.clock ? *ports_.clock : async::currentClock(); }

  state::ProviderContainer& container_;
  NotificationHostPorts ports_;
  std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> startedFlag_ = std::make_shared<bool>(false);
  bool started_ = false;
  bool paused_ = false;
  std::shared_ptr<ResumeRefreshGuard> gate_;
  std::shared_ptr<RealtimeClient> client_;
  async::Subscription session_;
  async::Subscription windowRefresh_;
  async::Subscription resumeListener_;
  async::Subscription resumeRefresh_;
  async::Subscription events_;
  async::Timer reRegister_;
  std::map<std::string, async::CoalescedRun> eventRefreshes_;
  nlohmann::json latestNotification_ = nlohmann::json::object();
  async::AliveToken alive_;
};

}  // namespace qv
