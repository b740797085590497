#pragma once
// How some stateful controls keep their state in step when their owner rebuilds them with new
// parameters: the home's held-back load error, the subscription title editor, the support
// attachment's image, and a listener that follows its text controller. Each is a small piece
// its owner calls from its own rebuild.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/timer.h"
#include "ui/kit/widget_ref.h"

namespace Gtk {
class Widget;
}

namespace qv {

// Holds an error view back for a moment while a reload is under way, so a reload that fails
// at once does not flash the error: shown at once when not reloading, else after 1 s on
// screen or as soon as the reload is over, whichever comes first. Shown never goes back.
class HomeLoadErrorHold {
 public:
  static constexpr std::chrono::seconds kHold{1};
  HomeLoadErrorHold(Gtk::Widget& owner, bool reloading, std::function<void()> rebuild);
  void update(bool reloading);
  bool shown() const { return shown_; }
  bool holding() const { return timer_.isActive(); }

 private:
  WidgetRef owner_;
  std::function<void()> rebuild_;
  bool shown_;
  async::Timer timer_;
};

// The subscription title editor: another subscription leaves edit mode and clears saving.
struct TitleEditorFlags {
  std::int64_t subscriptionId = 0;
  bool editing = false;
  bool saving = false;
  void rebuiltFor(std::int64_t id) {
    if (id == subscriptionId) return;
    subscriptionId = id;
    editing = false;
    saving = false;
  }
};

// An attachment's image: another source (by value) is tried afresh.
struct AttachmentImageFlags {
  std::string source;
  bool failed = false;
  void rebuiltWith(const std::string& next) {
    if (next == source) return;
    source = next;
    failed = false;
  }
};

// A listener kept on whichever controller object the owner currently has: a replaced
// controller loses it and the new one gets it.
template <class Controller>
class ControllerListener {
 public:
  using Attach = std::function<void(Controller&)>;
  ControllerListener(Attach attach, Attach detach) : attach_(std::move(attach)), detach_(std::move(detach)) {}
  ~ControllerListener() { follow(nullptr); }
  ControllerListener(const ControllerListener&) = delete;
  ControllerListener& operator=(const ControllerListener&) = delete;
  void follow(Controller* next) {
    if (next == current_) return;
    if (current_ && detach_) detach_(*current_);
    current_ = next;
    if (current_ && attach_) attach_(*current_);
  }
  Controller* current() const { return current_; }

 private:
  Attach attach_;
  Attach detach_;
  Controller* current_ = nullptr;
};

}  // namespace qv
