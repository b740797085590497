#pragma once
// The once-a-second beat of an elapsed-time display (the session time of the connect card,
// the status line's clock). It ticks only while the application is in front and its widget
// is on screen (mapped: a hidden window or tab branch unmaps it), so a background window
// costs nothing; coming back to the front shows the right time at once.
//
//   ElapsedTimeTicker ticker_{*this, status.connectedSince, [this] { label_.set_text(...); }};
//   ticker_.setStart(next.connectedSince);   // a new start moment recomputes at once

#include <functional>
#include <optional>

#include <gtk/gtk.h>
#include <sigc++/connection.h>

#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"

namespace Gtk {
class Widget;
}

namespace qv {

class BoolValueNotifier;

class ElapsedTimeTicker {
 public:
  struct Options {
    // The application's foreground flag unless given.
    BoolValueNotifier* foreground = nullptr;
    // The current clock unless given.
    async::Clock* clock = nullptr;
  };

  // `rebuild` runs after every recomputation that the owner should show.
  ElapsedTimeTicker(Gtk::Widget& owner, std::optional<async::WallTime> start, std::function<void()> rebuild,
                    Options options);
  ElapsedTimeTicker(Gtk::Widget& owner, std::optional<async::WallTime> start, std::function<void()> rebuild)
      : ElapsedTimeTicker(owner, start, std::move(rebuild), Options{}) {}
  ~ElapsedTimeTicker();
  ElapsedTimeTicker(const ElapsedTimeTicker&) = delete;
  ElapsedTimeTicker& operator=(const ElapsedTimeTicker&) = delete;

  // Now minus the start moment as last computed; zero until a start moment was given.
  async::Duration elapsed() const { return elapsed_; }
  const std::optional<async::WallTime>& start() const { return start_; }
  // The owner was rebuilt with this start moment: a different one recomputes at once; none
  // keeps what was shown.
  void setStart(std::optional<async::WallTime> start);

  bool mounted() const { return mounted_; }
  // The one-second timer is armed (the application is in front).
  bool ticking() const { return timer_.isActive(); }

  // The owner left the screen for good: stop listening and cancel the tick. Also runs when
  // the owner is destroyed.
  void release();

 private:
  bool tickerModeOn() const;
  void recompute();
  void onForeground(bool foreground);
  void onTick();
  void armTimer();
  static void onOwnerDestroyed(GtkWidget* widget, gpointer self);

  Gtk::Widget* owner_;
  std::function<void()> rebuild_;
  async::Clock& clock_;
  std::optional<async::WallTime> start_;
  async::Duration elapsed_{0};
  bool mounted_ = true;
  async::Subscription foregroundWatch_;
  sigc::connection mapWatch_;
  gulong destroyWatch_ = 0;
  async::Timer timer_;
  async::AliveToken alive_;
};

}  // namespace qv
