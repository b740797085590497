#pragma once
// The desktop's notification server as the client reaches it: a GDBus client of
// "org.freedesktop.Notifications" on the session bus.
//
// Any peer on the bus may emit ActionInvoked, and the name can change hands between two
// notifications. So every Notify goes to the unique name that has just answered
// GetCapabilities, the id the answer returns is kept beside our own id together with that unique
// name, and an activation counts only when it comes from that same connection for an id it gave.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/async/future.h"
#include "platform/dbus/dbus.h"

namespace qv {

inline constexpr const char* kNotificationsBusName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
inline constexpr const char* kDefaultActionKey = "default";

struct DesktopNotificationSettings {
  std::string defaultActionLabel;
  std::string defaultIconPath;  // an absolute file path; empty for none
  bool suppressSound = false;
};

struct DesktopNotificationDetails {
  std::int32_t expireTimeout = -1;  // left to the server
  std::string defaultActionLabel;
  bool resident = false;
  bool transient = false;
  bool suppressSound = false;
};

// Called with the payload of a notification the user activated (none when it had none).
using NotificationResponse = std::function<void(const std::optional<std::string>& payload)>;

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual async::Future<void> initialise(DesktopNotificationSettings settings, NotificationResponse onResponse) = 0;
  virtual async::Future<void> show(std::int32_t id, std::string title, std::string body,
                                   DesktopNotificationDetails details, std::optional<std::string> payload) = 0;
};

// "&", "<" and ">" as entities, for a server that reads the body as markup.
std::string escapeNotificationMarkup(std::string_view text);

class DbusDesktopNotifier final : public DesktopNotifier {
 public:
  using Connector = std::function<async::Future<dbus::Connection>()>;
  // Without a connector, the process's session bus.
  explicit DbusDesktopNotifier(Connector connect = {}, std::string appName = "Quorvane");
  ~DbusDesktopNotifier() override;

  async::Future<void> initialise(DesktopNotificationSettings settings, NotificationResponse onResponse) override;
  async::Future<void> show(std::int32_t id, std::string title, std::string body, DesktopNotificationDetails details,
                           std::optional<std::string> payload) override;

  // Notifications the server still shows, as far as we know.
  std::size_t shownCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv
