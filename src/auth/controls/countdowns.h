#pragma once
// The two countdowns of the sign-in screens: seconds until a code may be requested again, and
// the line that tells how long a sign-in link stays valid.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/router/listenable.h"

namespace qv {

// Seconds left before a resend, starting at 0, with at most one running one-second timer.
// Listeners hear every change of the value (and only changes).
class ResendCountdown : public router::ChangeNotifier {
 public:
  explicit ResendCountdown(async::Clock& clock = async::currentClock()) : clock_(&clock) {}
  ~ResendCountdown() override;
  int value() const { return value_; }
  bool running() const { return timer_.isActive(); }
  bool disposed() const { return disposed_; }

 private:
  friend void startResendCountdown(ResendCountdown&, int);
  friend void disposeResendCountdown(ResendCountdown&);
  void setValue(int value);
  void tick();

  async::Clock* clock_;
  int value_ = 0;
  async::Timer timer_;
  bool disposed_ = false;
};

// Restarts from `seconds` (0 when negative); a value above 0 counts down once a second to 0.
void startResendCountdown(ResendCountdown& countdown, int seconds);
// The value becomes 0 and no timer runs.
void stopResendCountdown(ResendCountdown& countdown);
// Cancels the timer and lets go of the listeners; later starts do nothing.
void disposeResendCountdown(ResendCountdown& countdown);

// Expiry minus now, never below zero.
std::chrono::seconds countdownRemaining(async::WallTime deadline, async::WallTime now);
// "4:07" for 247 s; none when nothing or more than 15 minutes is left.
std::optional<std::string> linkValidityTimeText(std::chrono::seconds remaining);

// A clock icon and "Link valid for 4:07" on one line, redrawn every second; nothing while the
// time left is zero or above 15 minutes. The expiry callback runs once per expiry time, on the
// first tick at or after it.
class LinkValidityCountdown : public Gtk::Box {
 public:
  static constexpr std::chrono::seconds kShownFrom{15 * 60};

  LinkValidityCountdown(async::WallTime expiry, std::function<void()> onExpired,
                        async::Clock& clock = async::currentClock());
  // A different expiry time starts over: the expiry may be reported again.
  void setExpiry(async::WallTime expiry);
  bool expiryReported() const { return expired_; }
  bool ticking() const { return timer_.isActive(); }
  // The shown text ("" while nothing is shown).
  std::string shownText() const;

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void restartSecondTicker();
  void onTick();
  void refresh();

  async::WallTime expiry_;
  std::function<void()> onExpired_;
  async::Clock* clock_;
  async::Timer timer_;
  bool expired_ = false;
  Gtk::Label icon_;
  Gtk::Label text_;
};

}  // namespace qv
