#pragma once
// Tells when the user starts to use the window during a hidden start: a key, a pointer press,
// or (once armed) the window gaining focus or being maximised. Window events before it is
// armed come from the desktop placing the new window, not from the user.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "desktop/shell_host/hidden_start.h"
#include "desktop/window/desktop_window.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"

namespace qv {

class FirstInteractionWatcher final : public TakeoverWatch {
 public:
  FirstInteractionWatcher(GtkWindow* window, async::Future<void> armedAfter);
  ~FirstInteractionWatcher() override;
  FirstInteractionWatcher(const FirstInteractionWatcher&) = delete;
  FirstInteractionWatcher& operator=(const FirstInteractionWatcher&) = delete;

  void start() override;
  void stop() override;
  async::Future<void> takeover() override { return interaction_.future(); }
  std::string kind() const override { return kind_; }

  bool started() const { return started_; }
  bool armed() const { return armed_; }

  // What the listeners feed in; public for the toolkit's callbacks.
  void onCapturedEvent(const GdkEvent& event);
  void onWindowEvent(DesktopWindowEvent event);

 private:
  void record(const char* kind);

  GtkWindow* window_;  // weak: cleared when the window goes
  async::Future<void> armedAfter_;
  bool started_ = false;
  bool stopped_ = false;
  bool armed_ = false;
  async::Completer<void> interaction_;
  std::string kind_;
  gulong capturedHandler_ = 0;
  GtkGesture* pointer_ = nullptr;
  async::Subscription windowEvents_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace qv
