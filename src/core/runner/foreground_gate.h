#pragma once
// Pauses a session's statistics and core log tailing while the app is in the background.
// Only the in-service core kind starts one; the desktop runner keeps reading while hidden.

#include <functional>
#include <optional>

#include "platform/async/subscription.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

class ForegroundGate {
 public:
  ForegroundGate(BoolValueNotifier& foreground, std::function<void()> onBackground, std::function<void()> onForeground)
      : foreground_(foreground), onBackground_(std::move(onBackground)), onForeground_(std::move(onForeground)) {}

  void startForegroundGate();
  void stopForegroundGate();

  bool started() const { return listener_.has_value(); }
  bool inBackground() const { return inBackground_; }

 private:
  void onChange(bool isForeground);

  BoolValueNotifier& foreground_;
  std::function<void()> onBackground_;
  std::function<void()> onForeground_;
  std::optional<async::Subscription> listener_;
  bool inBackground_ = false;
};

}  // namespace qv
