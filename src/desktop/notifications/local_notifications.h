#pragma once
// The application's desktop notifications: pop-ups of the desktop's notification server with a
// title, a body, the application's icon and one default action whose activation hands the
// notification's payload (a link) to the tap handler. Without a D-Bus session bus the service
// switches itself off for the rest of the process and says so once in the log.
//
//   auto service = container.read(localNotificationServiceProvider);
//   auto setUp = service->initLocalNotifications("Open");
//   auto showing = service->showDesktopNotification("Renew today", std::nullopt, "/subs", "Quorvane");

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/notifications/desktop_notifier.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr const char* kNotificationsLogTag = "notifications";
inline constexpr const char* kNoSessionBusWarning = "local notifications off: no D-Bus session bus in this session";
inline constexpr const char* kAppIconAsset = "assets/icons/app_icon.png";

// Where the session-bus test looks; tests point them into a throwaway folder.
struct SessionBusPlaces {
  std::string procStatus = "/proc/self/status";
  std::string runUser = "/run/user";
};

// True when the session has a D-Bus session bus: a non-blank DBUS_SESSION_BUS_ADDRESS, a
// socket (anything but a folder) at $XDG_RUNTIME_DIR/bus, or one at /run/user/<uid>/bus for
// the uid of /proc/self/status.
bool hasSessionBus(const SessionBusPlaces& places = {});

// The id after `last` for a notification shown at `nowMs`: the time reduced to 31 bits when it
// is past the last id, else the last id plus one (wrapping within 31 bits).
std::int32_t nextNotificationIdAfter(std::int64_t nowMs, std::int32_t last);
// The next id of this process, from the wall clock; unique within the process.
std::int32_t nextNotificationId();

class LocalNotificationService : public std::enable_shared_from_this<LocalNotificationService> {
 public:
  using TapHandler = std::function<void(const std::string& payload)>;

  LocalNotificationService(std::shared_ptr<DesktopNotifier> notifier, std::function<bool()> busProbe,
                           std::string iconPath);

  // Completes when the set-up has finished or is not needed; concurrent callers share one
  // set-up. A non-empty label becomes the default action's label.
  async::Future<void> initLocalNotifications(std::optional<std::string> defaultActionName = std::nullopt);
  // Completes when the notification was handed to the desktop or could not be. Before the
  // set-up has succeeded nothing is shown and nothing is logged.
  async::Future<void> showDesktopNotification(std::string body, std::optional<std::string> label,
                                              std::optional<std::string> payload, std::string title);
  void setTapHandler(TapHandler handler) { tapHandler_ = std::move(handler); }
  void onNotificationResponse(const std::optional<std::string>& payload);

  bool initialised() const { return initialised_; }
  bool givenUp() const { return givenUp_; }
  const std::string& actionLabel() const { return actionLabel_; }
  // The id of the last notification this service showed (0 before any).
  std::int32_t lastShownId() const { return lastShownId_; }

 private:
  async::Future<void> setUpLocalNotifications();
  async::Future<void> showNow(std::int32_t id, std::string title, std::string body, std::optional<std::string> payload);

  std::shared_ptr<DesktopNotifier> notifier_;
  std::function<bool()> busProbe_;
  std::string iconPath_;
  bool initialised_ = false;
  bool givenUp_ = false;
  std::string actionLabel_ = "Open";
  std::optional<async::Future<void>> setUpInFlight_;
  TapHandler tapHandler_;
  std::int32_t lastShownId_ = 0;
  async::AliveToken alive_;
};

// The desktop's notification server; tests put one on a private bus in.
extern const state::Provider<std::shared_ptr<DesktopNotifier>> desktopNotifierProvider;
// The session-bus test the service holds.
extern const state::Provider<std::function<bool()>> sessionBusProbeProvider;
// The installed folder the application's assets ("assets/...") live in.
std::string installedAssetFolder();
extern const state::Provider<std::string> notificationIconPathProvider;

// Made on first read; its set-up starts in the next microtask.
std::shared_ptr<LocalNotificationService> buildLocalNotificationService(state::Ref& ref);
extern const state::Provider<std::shared_ptr<LocalNotificationService>> localNotificationServiceProvider;

}  // namespace qv
