/*
 * Keeps one notification-area icon in step with the application and turns its clicks and menu keys
 * into commands. startTray binds the teardown and window hooks, creates the icon, applies picture,
 * tooltip and menu, asks the desktop to show it, and subscribes to the sources last. From then on
 * the on... handlers store what they are given and refreshTray sends the icon just what differs
 * from the last applied values. Two flags guard late callbacks: alive_, shared with the closures,
 * goes false when the object is released, and disposed_ marks the teardown, after which the menu's
 * quit still works.
 */
#include "desktop/tray/tray_controller.h"

#include <stdexcept>

#include "core/config/location_checks.h"
#include "platform/async/errors.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

constexpr std::string_view kTag = "tray";

void trayDebug(const std::string& text) { appLogWrite(kTag, text, AppLogLevel::debug); }

// One sign is enough: a port of 0 or 1, or the unspecified address of IPv4 or IPv6. A row with
// host "::" and port 443 is therefore a notice.
bool isPanelNotice(const LocationEntry& row) { return row.port < 2 || row.host == "0.0.0.0" || row.host == "::"; }

}  // namespace

// Counted from the first refusal, the retries fall at 2, 5, 10, 20 and 30 s. With the first try
// that makes at most six requests to show the icon.
const std::vector<async::Duration>& trayIconRetryDelays() {
  using std::chrono::seconds;
  static const std::vector<async::Duration> delays{seconds(2), seconds(3), seconds(5), seconds(10), seconds(10)};
  return delays;
}

TrayController::TrayController(TrayControllerPorts ports) : ports_(std::move(ports)) {}

// The provider's disposal may already have called release(); a second run finds nothing left to
// end.
TrayController::~TrayController() { release(); }

async::MonoTime TrayController::now() const {
  return (ports_.clock ? *ports_.clock : async::currentClock()).monotonicNow();
}

// The flag goes down before the rest, so a callback that fires during or after the release returns
// without touching this object. Unlike disposeTray, the window is left as it is.
void TrayController::release() {
  *alive_ = false;
  subscriptions_.clear();
  windowEvents_.reset();
  retryTimer_.cancel();
  quitTimer_.cancel();
  destroyIcon();
}

TrayView TrayController::view() const {
  TrayView v;
  v.state = state_;
  v.rows = rows_;
  v.loading = loading_;
  v.selectedLocation = selected_;
  // The menu needs to know just whether there is a subscription, which is why
  // onCurrentSubscription refreshes when that changes and not on other edits.
  v.hasSubscription = subscription_.has_value();
  return v;
}

// The first outcome wins. The start, a retry and giving up all report here, and the completer may
// be completed just once.
void TrayController::settleReady(bool value) {
  if (!ready_.isCompleted()) ready_.complete(value);
}

void TrayController::destroyIcon() {
  // Dropped first, so a click arriving while it goes finds no icon.
  std::unique_ptr<TrayIconHandle> icon = std::move(icon_);
  if (icon) bestEffort(kTag, "destroy the tray icon", [&] { icon->destroy(); });
}

void TrayController::bindTeardown() {
  if (!ports_.bindTeardown) return;
  auto alive = alive_;
  ports_.bindTeardown(
      [this, alive]() -> async::Future<void> {
        // The coordinator can hold this hook longer than the controller lives, so the shared flag
        // is tested before this is used.
        if (!*alive) return async::makeReady();
        return disposeTray();
      },
      [] { return forceCloseWindow(); });
}

void TrayController::installWindowHooks() {
  auto alive = alive_;
  desktopWindow().setCloseHandler([this, alive]() -> async::Future<void> {
    if (!*alive) return async::makeReady();
    // A fresh copy for each close request, completed with the controller's own state. promptOpen_
    // is a shared flag, so overlapping requests see the same prompt as open.
    CloseDecisionPorts ports = ports_.closeDecision;
    ports.promptOpen = promptOpen_;
    ports.disposed = [this, alive] { return !*alive || disposed_; };
    if (!ports.clock) ports.clock = ports_.clock;
    // The prompt in use at the moment of the request: a re-label may have replaced it.
    ClosePrompt prompt;
    if (prompt_) {
      prompt = [this, alive]() -> async::Future<std::optional<ClosePromptChoice>> {
        // prompt_ is read when the question is asked, not copied at the request. If the controller
        // or the prompt has gone by then, the answer is "no choice".
        if (!*alive || !prompt_) return async::makeReady(std::optional<ClosePromptChoice>());
        return prompt_();
      };
    }
    // The icon's future may still be pending here, for example while a refused icon is being
    // retried.
    return handleWindowClose(iconReady(), std::move(prompt), std::move(ports));
  });
  if (!windowEvents_) {
    windowEvents_ = desktopWindow().events().listen([this, alive](DesktopWindowEvent event) {
      if (*alive) onWindowEvent(event);
    });
  }
}

void TrayController::onWindowEvent(DesktopWindowEvent event) {
  if (event == DesktopWindowEvent::blur) {
    windowFocused_ = false;
    // onPrimaryClick needs this time: a click on the icon can take the focus from the window
    // before the click itself is reported.
    lastBlur_ = now();
    return;
  }
  if (event != DesktopWindowEvent::focus) return;
  windowFocused_ = true;
  // A window that the desktop brings back while it is hidden to the tray is shown properly,
  // unless it was hidden a moment ago (its own focus events still arriving).
  const auto hiddenAt = lastHiddenAt();
  // With the 1500 ms limit, a focus event 1 s after the hide is ignored and one 2 s after it
  // brings the window back.
  const bool hiddenJustNow = hiddenAt && now() - *hiddenAt < kTrayHiddenRecently;
  if (!windowVisibleNotifier().value() && !hiddenJustNow) showMainWindow().detach();
}

async::Future<void> TrayController::startTray(TrayLabels labels, ClosePrompt prompt) {
  labels_ = std::move(labels);
  prompt_ = std::move(prompt);
  // A later call just swaps labels and prompt. started_ is set below before the first wait, so a
  // call made while the start is still running also lands here and creates no second icon.
  if (started_) {
    auto refreshing = refreshTray();
    co_await refreshing;
    co_return;
  }
  // A copy in the coroutine's own frame, because the controller may be released during a wait.
  // After each wait it is tested before a member is touched.
  auto alive = alive_;
  started_ = true;
  bindTeardown();
  installWindowHooks();

  // Carries the error out of the handler: C++ does not allow co_await inside a catch block, and
  // the failure path has to wait for the window.
  std::string failure;
  try {
    auto* self = this;
    TrayIconCallbacks callbacks;
    callbacks.primaryClick = [self, alive] {
      if (*alive) self->onPrimaryClick();
    };
    callbacks.secondaryClick = [self, alive] {
      if (*alive) self->onSecondaryClick();
    };
    icon_ = ports_.iconFactory ? ports_.iconFactory(std::move(callbacks)) : nullptr;
    if (!icon_) throw std::runtime_error("the tray icon was not created");
    // Marks this icon, so that a retry planned for an earlier one can tell it is out of date.
    ++iconGeneration_;
    auto refreshing = refreshTray();
    co_await refreshing;
    if (!*alive) co_return;
    // refreshTray does not throw; on an error it clears appliedPicture_. An empty value here means
    // the first refresh failed, and the icon is not shown.
    if (!appliedPicture_) throw std::runtime_error("tray icon image not loaded");
    auto showing = icon_->setVisible();
    const bool accepted = co_await showing;
    if (!*alive) co_return;
    if (accepted) {
      settleReady(true);
    } else {
      // A refusal is not a failed start: the icon is kept, iconReady stays pending and the state
      // is followed below while the retries run. An exception from setVisible, by contrast, ends
      // the start without retries.
      trayDebug("the desktop refused the tray icon; trying again");
      scheduleRetry(0, iconGeneration_);
    }
  } catch (...) {
    failure = async::errorMessage(std::current_exception());
  }
  if (!*alive) co_return;
  if (!failure.empty()) {
    appLogWrite(kTag, "tray not started: " + failure, AppLogLevel::warning);
    settleReady(false);
    destroyIcon();
    // Without an icon a window that started hidden would have no tray entry to bring it back.
    auto showing = showMainWindow();
    co_await showing;
    co_return;
  }
  // Last, because some sources deliver at once and their handlers refresh the icon. A failed start
  // has returned above and follows nothing.
  if (ports_.follow) subscriptions_ = ports_.follow(*this);
}

// Used by the retries, where a thrown error and a failed future both count as one more refusal.
async::Future<bool> TrayController::setIconVisible() {
  if (!icon_) return async::makeReady(false);
  try {
    return icon_->setVisible().catchError([](std::exception_ptr) { return false; });
  } catch (...) {
    return async::makeReady(false);  // an exception counts as a refusal
  }
}

// index must be below the number of delays: callers pass 0 first, and index + 1 just after
// checking it.
void TrayController::scheduleRetry(std::size_t index, std::uint64_t iconGeneration) {
  const auto& delays = trayIconRetryDelays();
  auto alive = alive_;
  retryTimer_ = async::Timer::oneShot(
      delays[index],
      [this, alive, index, iconGeneration] {
        if (!*alive || disposed_ || !icon_ || iconGeneration != iconGeneration_) return;
        auto trying = setIconVisible();
        trying.onComplete([this, alive, index, iconGeneration](const async::Future<bool>& done) {
          // Tested again because the desktop's answer may come after a teardown or a release.
          if (!*alive || disposed_ || !icon_ || iconGeneration != iconGeneration_) return;
          if (done.hasValue() && done.value()) {
            settleReady(true);
            return;
          }
          // With five delays the last index is 4, so a refusal there gives up.
          if (index + 1 < trayIconRetryDelays().size()) {
            scheduleRetry(index + 1, iconGeneration);
          } else {
            giveUpIcon();
          }
        });
      },
      ports_.clock ? *ports_.clock : async::currentClock());
}

void TrayController::giveUpIcon() {
  appLogWrite(kTag, "tray icon given up: the shell refused the icon", AppLogLevel::warning);
  settleReady(false);
  destroyIcon();
  if (!windowVisibleNotifier().value()) showMainWindow().detach();
}

async::Future<void> TrayController::refreshTray() {
  if (!icon_ || disposed_) return async::makeReady();
  try {
    const std::string asset(trayIconAsset(state_));
    // An empty optional equals no string, so the first refresh, and the one after a failure, sends
    // the value. It is recorded after the icon took it, so a picture that failed to load is tried
    // again.
    if (appliedPicture_ != asset) {
      const std::string path = ports_.assetRoot + "/" + asset;
      if (!icon_->setPicture(path)) throw std::runtime_error("cannot load " + path);
      appliedPicture_ = asset;
    }
    const TrayView shown = view();
    const std::string tooltip = trayTooltip(shown, labels_);
    if (appliedTooltip_ != tooltip) {
      icon_->setTooltip(tooltip);
      appliedTooltip_ = tooltip;
    }
    const auto items = trayMenuItems(shown, labels_);
    // The JSON serves as the menu's comparable form; the icon is given the items themselves.
    const std::string menu = trayMenuJson(items);
    if (appliedMenu_ != menu) {
      auto alive = alive_;
      const bool made = icon_->setMenu(items, [this, alive](const std::string& key) {
        if (*alive) onMenuAction(key);
      });
      if (!made) throw std::runtime_error("menu not created");
      appliedMenu_ = menu;
    }
  } catch (...) {
    // A failure in one part forgets all three, so the next refresh sends everything again. The
    // returned future is ready either way, and startTray learns of the failure from
    // appliedPicture_.
    appliedPicture_.reset();
    appliedTooltip_.reset();
    appliedMenu_.reset();
    trayDebug("refreshMenu failed: " + async::errorMessage(std::current_exception()));
  }
  return async::makeReady();
}

async::Future<void> TrayController::trayQuit(std::string reason) {
  bindTeardown();
  if (!ports_.quit) return async::makeReady();
  return ports_.quit(std::move(reason));
}

// The flag is set first, so a second call does nothing and updates arriving meanwhile are dropped.
// quitTimer_ is left running, because quit still has to work after the teardown.
async::Future<void> TrayController::disposeTray() {
  if (disposed_) return async::makeReady();
  disposed_ = true;
  subscriptions_.clear();
  retryTimer_.cancel();
  destroyIcon();
  trayTornDown() = true;
  desktopWindow().hide();  // the window-visible notifier keeps its value
  return async::makeReady();
}

void TrayController::applyIconState() {
  const TrayIconState next = trayIconStateFor(status_, killSwitch_);
  // Several phases share a picture: going from disconnected to stopping and then error leaves the
  // state unchanged and sends nothing.
  if (next == state_) return;
  state_ = next;
  refreshTray().detach();
}

void TrayController::onConnectionStatus(ConnectionStatus status) {
  if (disposed_) return;
  status_ = status;
  applyIconState();
}

void TrayController::onKillSwitch(KillSwitchLockPhase phase) {
  if (disposed_) return;
  killSwitch_ = phase;
  applyIconState();
}

void TrayController::onLocationList(bool loading, const std::vector<LocationEntry>* rows) {
  if (disposed_) return;
  loading_ = loading;
  // Null keeps the rows already shown, as while a list reloads. The rows are copied, so the
  // caller's vector may go after the call.
  if (rows) rows_ = *rows;
  refreshTray().detach();
}

void TrayController::onSelectedLocation(std::optional<std::string> location) {
  if (disposed_ || location == selected_) return;
  selected_ = std::move(location);
  refreshTray().detach();
}

void TrayController::onCurrentSubscription(std::optional<Subscription> subscription) {
  if (disposed_) return;
  const bool had = subscription_.has_value();
  subscription_ = std::move(subscription);
  if (had != subscription_.has_value()) refreshTray().detach();
}

void TrayController::onMenuAction(const std::string& key) {
  // Tested before disposed_, so that quit still acts after the teardown.
  if (key == trayMenuKeyText(TrayMenuKey::quit)) {
    // After the menu's callback has returned: the quit may end the process.
    auto alive = alive_;
    quitTimer_ = async::Timer::oneShot(
        async::Duration::zero(),
        [this, alive] {
          if (*alive) trayQuit().detach();
        },
        ports_.clock ? *ports_.clock : async::currentClock());
    return;
  }
  if (disposed_) return;
  if (auto location = locationOfKey(key)) {
    // Any peer on the session bus can send menu events: only a location the menu offers as
    // connectable is taken.
    for (const LocationEntry& row : rows_) {
      if (row.name == *location && !isPanelNotice(row) && isConnectableLocation(row)) {
        if (ports_.selectLocation) ports_.selectLocation(*location);
        return;
      }
    }
    trayDebug("menu pick of a location not offered: ignored");
    return;
  }
  if (key == trayMenuKeyText(TrayMenuKey::show)) {
    if (ports_.showWindow) ports_.showWindow();
  } else if (key == trayMenuKeyText(TrayMenuKey::connect)) {
    // The subscription is checked here too, since the key can arrive when the menu does not offer
    // connecting.
    if (subscription_ && ports_.connect) ports_.connect();
  } else if (key == trayMenuKeyText(TrayMenuKey::disconnect)) {
    if (ports_.disconnect) ports_.disconnect();
  }
}

void TrayController::onDoubleClick() { lastDoubleClick_ = now(); }

void TrayController::onPrimaryClick() {
  if (disposed_) return;
  const auto doubleAt = lastDoubleClick_;
  // Cleared whatever follows, so a double click swallows one primary click and no more.
  lastDoubleClick_.reset();
  const auto at = now();
  if (doubleAt && at - *doubleAt <= kTrayDoubleClickWindow) return;
  auto& window = desktopWindow();
  // The window may answer "unknown". Comparing with true and false makes that count as not shown,
  // so the click shows the window rather than hiding it.
  const bool shown = window.isVisible() == true && window.isMinimized() == false;
  // A window that lost the focus up to 500 ms ago still counts as focused, or a click on the icon
  // could never hide the window it has just taken the focus from.
  const bool focused = windowFocused_ || (lastBlur_ && at - *lastBlur_ <= kTrayBlurWindow);
  if (shown && focused) {
    hideWindowToTray().detach();
  } else {
    showMainWindow().detach();
  }
}

void TrayController::onSecondaryClick() {
  if (disposed_ || !icon_) return;
  bestEffort(kTag, "open the tray menu", [&] { icon_->openMenu(); });
}

const state::Provider<std::shared_ptr<TrayController>> trayControllerProvider = state::provider([](state::Ref& ref) {
  auto controller = std::make_shared<TrayController>(applicationTrayPorts(ref.container()));
  // The weak pointer keeps the disposal hook from holding the controller alive. Releasing here
  // ends its work even if someone else still owns it.
  ref.onDispose([weak = std::weak_ptr<TrayController>(controller)] {
    if (auto c = weak.lock()) c->release();
  });
  return controller;
});

}  // namespace qv
