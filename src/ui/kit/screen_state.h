#pragma once
// What a screen or control owns and how it lets go: a ScreenState is a member of its widget;
// it is mounted while the widget is alive and in a window, and on removal it releases what it
// was given in reverse order (a listener before the object it listens to), so work that ends
// after the screen has gone finds it unmounted and leaves it alone.
//
//   ScreenState state_{*this};
//   state_.own(async::Timer::oneShot(2s, state_.guard([this] { refresh(); })));
//   state_.own(container.listen(...));
//   auto alive = state_.aliveHandle();   // in a coroutine: `if (!alive) co_return;` after awaits

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <sigc++/connection.h>

#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"

namespace Gtk {
class Widget;
}

namespace qv {

class ScreenState {
 public:
  explicit ScreenState(Gtk::Widget& owner);
  ~ScreenState();
  ScreenState(const ScreenState&) = delete;
  ScreenState& operator=(const ScreenState&) = delete;

  // Alive and not yet removed.
  bool mounted() const { return mounted_; }
  Gtk::Widget& owner() const { return *owner_; }
  async::AliveHandle aliveHandle() const { return alive_.handle(); }

  // Kept until removal, then cancelled, disconnected or run, newest first.
  void own(async::Timer timer);
  void own(async::Subscription subscription);
  void own(sigc::connection connection);
  void onRemoval(std::function<void()> release);

  // `fn` wrapped to run only while mounted (a timer that already fired, a late future).
  template <class F>
  auto guard(F fn) const {
    return alive_.handle().guard(std::move(fn));
  }

  // Once: marks the state unmounted and releases everything it owns. The owner's destructor,
  // or its removal from the window when it is not coming back, calls this.
  void release();

 private:
  bool mounted_ = true;
  async::AliveToken alive_;
  std::vector<std::function<void()>> releases_;
  Gtk::Widget* owner_;
};

}  // namespace qv
