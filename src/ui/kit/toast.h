#pragma once
// Short messages that drop in at the top of the window, one at a time: a new toast replaces
// the one showing, which fades out while the new one springs in.
//
//   showToast(toastsOf(*this), "Copied", {.tone = QuToastTone::success});

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "platform/anim/animation_controller.h"
#include "platform/async/timer.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/transform_bin.h"

namespace qv {

enum class QuToastTone { neutral, success, failure };
// "QuToastTone.failure".
const char* toString(QuToastTone tone);

struct ToastAction {
  std::string label;
  std::function<void()> onPressed;
};

class ToastCard;

// The toast on screen. Both fields are cleared as their objects go.
struct ToastEntry {
  Gtk::Widget* overlayEntry = nullptr;  // the widget inserted into the overlay
  ToastCard* state = nullptr;           // its card, once built
};

class ToastService {
 public:
  explicit ToastService(OverlayHost& overlay) : overlay_(&overlay) {}
  OverlayHost& overlay() const { return *overlay_; }

 private:
  OverlayHost* overlay_;
};

// Over the root overlay of the widget's window; a widget outside one is a programming error
// (std::logic_error).
ToastService toastsOf(const Gtk::Widget& widget);
// The same, or none: for code that may run while its screen is being torn down.
std::optional<ToastService> maybeToastsOf(const Gtk::Widget& widget);

struct ToastOptions {
  std::optional<ToastAction> action;
  std::chrono::milliseconds duration{4000};
  QuToastTone tone = QuToastTone::neutral;
};

// Shows the message and returns at once.
std::shared_ptr<ToastEntry> showToast(const ToastService& service, const std::string& message,
                                      ToastOptions options = {});
// The newest toast shown, or null.
std::shared_ptr<ToastEntry> currentToastEntry();
// Takes the entry's widget out of its overlay at once, without animation.
void removeToastEntry(const std::shared_ptr<ToastEntry>& entry);
// Starts the card's dismissal (animated when it can be); runs at most once.
void dismissToastEntry(ToastCard& card);
// Forgets the current toast (its widget stays with its overlay) for tests.
void resetToastsForTests();

// The card of one toast, and the state it moves with.
class ToastCard : public TransformBin {
 public:
  static constexpr double kEdgeInset = 16.0;
  static constexpr double kTopGap = 10.0;
  static constexpr int kMaxWidth = 440;
  static constexpr double kFlickDistance = -24.0;
  static constexpr double kFlickSpeed = -400.0;

  ToastCard(std::string message, std::optional<ToastAction> action, QuToastTone tone,
            std::chrono::milliseconds duration, std::shared_ptr<ToastEntry> entry);
  ~ToastCard() override;

  const std::string& message() const { return message_; }
  QuToastTone tone() const { return tone_; }
  std::chrono::milliseconds duration() const { return duration_; }
  bool dismissed() const { return dismissed_; }
  bool timerRunning() const { return timer_.isActive(); }
  anim::AnimationController& visibility() { return *visibility_; }
  anim::AnimationController& dragOffset() { return *dragOffset_; }
  Gtk::Button* actionButton() { return action_ ? &actionButton_ : nullptr; }
  Gtk::Box& content() { return row_; }

  // Pointer handling, also reached by tests without a pointer.
  void onPointerDown();
  void onPointerUp();
  void onToastDragUpdate(double dy);
  void onToastDragEnd(double velocityY);
  void dismiss();

 protected:
  void on_map() override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  void restartTimer();
  void updatePosition();
  void finishDismissal();

  std::string message_;
  std::optional<ToastAction> action_;
  QuToastTone tone_;
  std::chrono::milliseconds duration_;
  std::shared_ptr<ToastEntry> entry_;
  std::unique_ptr<anim::AnimationController> visibility_;
  std::unique_ptr<anim::AnimationController> dragOffset_;
  async::Timer timer_;
  bool dismissed_ = false;
  bool entered_ = false;
  // Pointer tracking for drags: where it was and how fast it moved.
  bool pressed_ = false;
  bool dragging_ = false;
  double lastY_ = 0.0;
  std::uint32_t lastTime_ = 0;
  double velocityY_ = 0.0;

  Gtk::EventBox events_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label icon_;
  Gtk::Label label_;
  Gtk::Button actionButton_;
};

}  // namespace qv
