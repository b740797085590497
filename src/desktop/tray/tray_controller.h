#pragma once
// The tray controller: the application's icon in the desktop's notification area, whose
// picture, tooltip and menu mirror the connection, the selected location and the current
// subscription's locations, and whose menu shows the window, picks a location, connects,
// disconnects and quits. It also wires the main window: the close decision as its close
// handler, a click on the icon toggling it, and a hidden window that the desktop brings to the
// front shown properly again.
//
//   auto tray = container.read(trayControllerProvider);
//   tray->startTray(trayLabels().ru, prompt);     // first call starts, later ones re-label
//   auto ready = tray->iconReady();               // true once the desktop shows the icon

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/errors/vpn_status.h"
#include "connection/kill_switch/kill_switch_state.h"
#include "desktop/tray/tray_icon.h"
#include "desktop/tray/tray_menu.h"
#include "desktop/window/close_decision.h"
#include "desktop/window/desktop_window.h"
#include "features/subscriptions/state/subscription.h"
#include "locations/model/location_entry.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

class TrayController;

inline constexpr std::string_view kTrayQuitReason = "tray Quit";
inline constexpr auto kTrayDoubleClickWindow = std::chrono::seconds(2);
inline constexpr auto kTrayBlurWindow = std::chrono::milliseconds(500);
inline constexpr auto kTrayHiddenRecently = std::chrono::milliseconds(1500);

// The waits between the tries of an icon the desktop refused: five retries, about 30 s.
const std::vector<async::Duration>& trayIconRetryDelays();

// What the controller reaches of the rest of the application.
struct TrayControllerPorts {
  TrayIconFactory iconFactory;
  // The installed asset folder the pictures' paths ("assets/icons/...") are joined to.
  std::string assetRoot;
  // Subscribes the controller to what it mirrors: the connection status (delivered at once),
  // the kill switch (its current phase first, then changes), the current subscription's
  // location list, the selected location and the current subscription (at once).
  std::function<std::vector<async::Subscription>(TrayController&)> follow;
  // The menu's commands.
  std::function<void(const std::string& location)> selectLocation;
  std::function<void()> connect;
  std::function<void()> disconnect;
  std::function<void()> showWindow;
  std::function<async::Future<void>(std::string reason)> quit;
  // Hands the teardown hooks (tray disposal, window force-close) to the shutdown coordinator.
  std::function<void(std::function<async::Future<void>()>, std::function<async::Future<void>()>)> bindTeardown;
  // The close decision's ports; its `disposed` is the controller's own.
  CloseDecisionPorts closeDecision;
  async::Clock* clock = nullptr;
};

class TrayController {
 public:
  explicit TrayController(TrayControllerPorts ports);
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // The first call starts the tray; later ones store the labels and prompt and refresh.
  async::Future<void> startTray(TrayLabels labels, ClosePrompt prompt);
  // Re-applies the picture, tooltip and menu where they changed.
  async::Future<void> refreshTray();
  // Binds the teardown hooks again, then quits with the reason.
  async::Future<void> trayQuit(std::string reason = std::string(kTrayQuitReason));
  // The shutdown coordinator's tray hook: once, the tray goes and the window is hidden; from
  // then on the window is never shown again and only "quit" still acts.
  async::Future<void> disposeTray();
  // Settles once: true when the desktop shows the icon, false once it is given up.
  async::Future<bool> iconReady() const { return ready_.future(); }
  // The provider's disposal: subscriptions and retries end and the icon goes.
  void release();

  // ---- what the controller follows ----
  void onConnectionStatus(ConnectionStatus status);
  void onKillSwitch(KillSwitchLockPhase phase);
  // Rows replace the shown ones only when the list holds a value.
  void onLocationList(bool loading, const std::vector<LocationEntry>* rows);
  void onSelectedLocation(std::optional<std::string> location);
  void onCurrentSubscription(std::optional<Subscription> subscription);

  // ---- what the icon reports ----
  void onMenuAction(const std::string& key);
  void onPrimaryClick();
  void onSecondaryClick();
  void onDoubleClick();

  bool started() const { return started_; }
  bool disposed() const { return disposed_; }
  bool hasIcon() const { return icon_ != nullptr; }
  TrayIconState iconState() const { return state_; }
  const TrayLabels& labels() const { return labels_; }

 private:
  async::MonoTime now() const;
  TrayView view() const;
  void settleReady(bool value);
  void destroyIcon();
  void installWindowHooks();
  void bindTeardown();
  void applyIconState();
  async::Future<bool> setIconVisible();
  void scheduleRetry(std::size_t index, std::uint64_t iconGeneration);
  void giveUpIcon();
  void onWindowEvent(DesktopWindowEvent event);

  TrayControllerPorts ports_;
  bool started_ = false;
  bool disposed_ = false;
  std::unique_ptr<TrayIconHandle> icon_;
  std::uint64_t iconGeneration_ = 0;
  TrayIconState state_ = TrayIconState::disconnected;
  ConnectionStatus status_ = ConnectionStatus::disconnected;
  KillSwitchLockPhase killSwitch_ = KillSwitchLockPhase::off;
  TrayLabels labels_;
  ClosePrompt prompt_;
  std::shared_ptr<bool> promptOpen_ = std::make_shared<bool>(false);
  mutable async::Completer<bool> ready_;
  std::vector<LocationEntry> rows_;
  bool loading_ = true;
  std::optional<std::string> selected_;
  std::optional<Subscription> subscription_;
  bool windowFocused_ = false;
  std::optional<async::MonoTime> lastBlur_;
  std::optional<async::MonoTime> lastDoubleClick_;
  std::optional<std::string> appliedPicture_;
  std::optional<std::string> appliedTooltip_;
  std::optional<std::string> appliedMenu_;
  async::Timer retryTimer_;
  async::Timer quitTimer_;
  std::vector<async::Subscription> subscriptions_;
  std::optional<async::Subscription> windowEvents_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The ports of the running application, read from the container.
TrayControllerPorts applicationTrayPorts(state::ProviderContainer& container);

extern const state::Provider<std::shared_ptr<TrayController>> trayControllerProvider;

}  // namespace qv
