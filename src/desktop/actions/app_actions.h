#pragma once
// The application's commands, one per name, whatever triggers them: the tray menu, the home's
// connect card, the TV home, the window's close, the updater and the router activate the same
// action, so "Connect", "Disconnect", "Show" and "Quit" behave the same wherever they are
// pressed. The actions live in one action group; the start-up adds them to the application,
// where they answer as "app.<name>".
//
//   container.read(appActionsProvider)->activate(kConnectAction, g_variant_new_string("tray"));
//   auto quitting = actions->run(kQuitAction, g_variant_new_string("window close"));

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection/errors/connect_source.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

// Parameter: the connect source's name ("user", "tray"). Connects with the current
// subscription; nothing without one.
inline constexpr const char* kConnectAction = "connect";
inline constexpr const char* kDisconnectAction = "disconnect";
inline constexpr const char* kShowWindowAction = "show-window";
// Parameter: the quit's reason as the log line names it.
inline constexpr const char* kQuitAction = "quit";
// Parameter: (location name, connect source's name). Remembers the location for the current
// subscription; with a tunnel up, switches to it after a short pause, so that a quick run of
// picks makes one switch.
inline constexpr const char* kSelectLocationAction = "select-location";

// The connect source named by text; none for a name that is not one a trigger may give.
std::optional<ConnectSource> connectSourceNamed(std::string_view name);

class AppActions {
 public:
  explicit AppActions(state::ProviderContainer& container);
  ~AppActions();
  AppActions(const AppActions&) = delete;
  AppActions& operator=(const AppActions&) = delete;

  GActionGroup* group() const { return G_ACTION_GROUP(group_); }
  // Activates the action with the parameter (floating references are taken); false when there
  // is no such action or the parameter does not fit it.
  bool activate(const char* name, GVariant* parameter = nullptr);
  // Activates the action as activate() does and gives the work it started (the controller's
  // connect or disconnect, the quit, the window's showing, the location switch), for a trigger
  // that waits for it; ready at once when the action did not run or started nothing.
  async::Future<void> run(const char* name, GVariant* parameter = nullptr);
  // Adds every action to the map (the application), where it stays while these actions live.
  void installInto(GActionMap* map);

 private:
  async::Future<void> connect(ConnectSource source);
  async::Future<void> selectLocation(std::string name, ConnectSource source);

  state::ProviderContainer& container_;
  GSimpleActionGroup* group_;
  // What the activation now running started, for run().
  std::optional<async::Future<void>> started_;
  GActionMap* installedInto_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern const state::Provider<std::shared_ptr<AppActions>> appActionsProvider;

}  // namespace qv
