#pragma once
// What the support chat's controller needs of the screen that shows it: the texts of its
// language, toasts, the next frame, the message list's scroll position and the composer's
// focus. The support tab binds it; a controller without a screen (tests, or before the tab is
// built) has a quiet one that shows nothing and runs "after the next frame" as a microtask.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/toast.h"

namespace qv {

class AppL;

// The list's scroll position, in logical pixels.
struct ChatListPosition {
  double offset = 0;
  double maxExtent = 0;
  bool operator==(const ChatListPosition&) const = default;
};

class SupportChatView {
 public:
  virtual ~SupportChatView() = default;

  virtual const AppL& texts() = 0;
  // A toast of the application's overlay; the failure tone fires the failure pulse too.
  virtual void showToast(const std::string& message, QuToastTone tone) = 0;
  // `fn` after the next frame has been drawn.
  virtual void afterNextFrame(std::function<void()> fn) = 0;
  // None while the list has no position (not laid out).
  virtual std::optional<ChatListPosition> listPosition() = 0;
  virtual void jumpListTo(double offset) = 0;
  // Over `duration` with the ease-out curve (0, 0, 0.58, 1).
  virtual void animateListTo(double offset, std::chrono::milliseconds duration) = 0;
  // The platform or the application asks for no animations.
  virtual bool animationsDisabled() = 0;
  virtual void focusComposer() = 0;
  // The chat's route is the router's current one (true when there is no router).
  virtual bool routeIsCurrent() = 0;
};

// The quiet view: English texts, no toasts, no list, frames as microtasks.
std::shared_ptr<SupportChatView> headlessChatView();

}  // namespace qv
