#pragma once
// A value between two bounds that runs forward, in reverse, to a target or along a simulation,
// one step per displayed frame of the widget it belongs to.
//
//   anim::AnimationController fade(box, {.duration = 280ms});
//   fade.signalValueChanged().connect([&] { box.queue_draw(); });
//   fade.forward();                       // 0 → 1 over 280 ms, along the curve given
//
// Every run passes through the animation scale: its clock runs 1/scale times as fast, and at
// scale 0 (reduced motion) it lands on its end at once. While the widget is not mapped no
// frame arrives and the run waits where it is. A run that ends lands exactly on its end and
// reports `completed` (runs towards the upper side) or `dismissed` (towards the lower side).

#include <chrono>
#include <memory>
#include <optional>

#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include "platform/anim/curve.h"
#include "platform/anim/simulation.h"
#include "platform/anim/ticker.h"

namespace qv::anim {

enum class AnimationStatus {
  dismissed,  // at rest at the lower bound (or a run back ended)
  forward,    // running, or stopped, on the way up
  reverse,    // running, or stopped, on the way down
  completed,  // at rest at the upper bound (or a run forward ended)
};

const char* toString(AnimationStatus status);

class AnimationController {
 public:
  struct Options {
    std::chrono::milliseconds duration{0};
    // The duration of reverse(); the forward duration when none.
    std::optional<std::chrono::milliseconds> reverseDuration;
    double lowerBound = 0.0;
    double upperBound = 1.0;
    // The starting value; the lower bound when none.
    std::optional<double> value;
  };

  AnimationController(Gtk::Widget& widget, Options options);
  // On any beat: tests step a manual one.
  AnimationController(std::unique_ptr<Ticker> ticker, Options options);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  double value() const { return value_; }
  // Stops any run and jumps to `value` (clamped to the bounds).
  void setValue(double value);
  // Units per second of the current run at its last frame; 0 when not running.
  double velocity() const;
  AnimationStatus status() const { return status_; }
  // A run is in progress, even while its widget is hidden.
  bool isAnimating() const;
  double lowerBound() const { return lower_; }
  double upperBound() const { return upper_; }
  std::chrono::milliseconds duration() const { return duration_; }
  void setDuration(std::chrono::milliseconds duration) { duration_ = duration; }
  void setReverseDuration(std::optional<std::chrono::milliseconds> duration) { reverseDuration_ = duration; }

  // To the upper bound (from `from` when given), over the share of the duration that the
  // remaining distance is of the whole range.
  void forward(std::optional<double> from = std::nullopt);
  // To the lower bound, likewise with the reverse duration.
  void reverse(std::optional<double> from = std::nullopt);
  // To `target`, upwards in status; the duration defaults to the proportional share.
  void animateTo(double target, std::optional<std::chrono::milliseconds> duration = std::nullopt,
                 Curve curve = Curve());
  // To `target`, downwards in status (it ends `dismissed`).
  void animateBack(double target, std::optional<std::chrono::milliseconds> duration = std::nullopt,
                   Curve curve = Curve());
  // Follows `simulation` (a spring, say) from now until it is done; status forward/completed.
  void animateWith(std::unique_ptr<Simulation> simulation);
  // Ends the run where it is; the status stays.
  void stop();

  // After every change of the value.
  sigc::signal<void()>& signalValueChanged() { return valueChanged_; }
  // After every change of the status.
  sigc::signal<void(AnimationStatus)>& signalStatusChanged() { return statusChanged_; }

 private:
  enum class Direction { forward, reverse };

  void run(double target, std::chrono::duration<double> duration, Curve curve, Direction direction);
  void start(std::unique_ptr<Simulation> simulation, Direction direction);
  void onTick(std::chrono::microseconds elapsed);
  void finishRun();
  void applyValue(double value);
  void setStatus(AnimationStatus status);
  void onScaleChanged(double scale);
  double clamp(double value) const;

  std::unique_ptr<Ticker> ticker_;
  std::chrono::milliseconds duration_;
  std::optional<std::chrono::milliseconds> reverseDuration_;
  double lower_;
  double upper_;
  double value_;
  double velocity_ = 0.0;
  AnimationStatus status_ = AnimationStatus::dismissed;
  Direction direction_ = Direction::forward;
  std::unique_ptr<Simulation> simulation_;
  double scaleAtStart_ = 1.0;
  // Cleared on destruction, so a handler that destroys the controller ends the frame's work.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  sigc::signal<void()> valueChanged_;
  sigc::signal<void(AnimationStatus)> statusChanged_;
  sigc::connection scaleConnection_;
};

}  // namespace qv::anim
