#pragma once
// The status flyout's own state and its talk with the main window: the "flyout.ready" calls
// until a state arrives, the states it accepts, and the wanted height, sent at most once per
// 70 ms while the content changes size. It knows no widgets and no channel: it is handed a
// sender and told of messages, sizes and the window's hiding.
//
//   FlyoutController flyout([&](const std::string& name, nlohmann::json payload) { ... });
//   flyout.onMessage(from, "flyout.syncState", text);

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/flyout/flyout_snapshot.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"

namespace qv {

// The main window's id: the only sender whose state the flyout takes.
inline constexpr std::int64_t kMainWindowId = 0;

class FlyoutController {
 public:
  static constexpr std::chrono::milliseconds kReadyInterval{500};
  static constexpr int kReadyRepeats = 20;
  static constexpr std::chrono::milliseconds kResizeInterval{70};

  // Every message goes to the main window: its name and its payload (null for none).
  using Send = std::function<void(const std::string& name, const nlohmann::json& payload)>;
  explicit FlyoutController(Send send);
  FlyoutController(const FlyoutController&) = delete;
  FlyoutController& operator=(const FlyoutController&) = delete;

  // Sends the first "flyout.ready" and starts the repeats.
  void start();

  // A window message; anything but a text "flyout.syncState" from the main window is ignored.
  void onMessage(std::int64_t fromWindowId, const std::string& name, const std::optional<std::string>& textPayload);
  // The window's life-cycle turned hidden.
  void onHidden();
  // The content's size after a layout that changed it.
  void reportContentHeight(double height);
  // After the frame that shows a new state: a window whose height is off the content's by
  // more than 2 px is told the content's height at once.
  void checkWindowHeight(double windowWidth, double windowHeight);

  // Requests of the panel.
  void connect();
  void disconnect();
  void selectServer(const std::string& name);
  void openWindow();
  void unlock();
  void quit();
  void closed();

  const FlyoutSnapshot& snapshot() const { return snapshot_; }
  bool shown() const { return shown_; }
  bool synced() const { return synced_; }
  bool readyTimerActive() const { return ready_.isActive(); }
  // A new state was taken: the view redraws and then calls checkWindowHeight.
  void onStateChanged(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  void sendHeight(int height);

  Send send_;
  FlyoutSnapshot snapshot_;
  bool shown_ = false;
  bool synced_ = false;
  int readyTicks_ = 0;
  async::Timer ready_;
  double measured_ = 0;
  std::optional<int> lastSent_;
  std::optional<async::MonoTime> lastSentAt_;
  std::optional<int> pending_;
  async::Timer resize_;
  std::function<void()> changed_;
};

}  // namespace qv
