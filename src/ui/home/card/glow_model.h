#pragma once
// The connect card's glow, moving on its own ticker: the busy factor and the arc visibility
// ease towards their targets, the comet's head turns faster while a transition runs, the inner
// arc turns backwards once every 13 s. The ticker stops as soon as the arcs are gone (or, when
// animations are disabled, once everything has settled), so an idle card costs no frames.

#include <chrono>
#include <functional>
#include <memory>

#include <sigc++/signal.h>

#include "platform/anim/ticker.h"
#include "ui/kit/painters.h"

namespace qv {

class GlowModelDriver {
 public:
  GlowModelDriver(std::unique_ptr<anim::Ticker> ticker, bool busy, bool live);
  ~GlowModelDriver();
  GlowModelDriver(const GlowModelDriver&) = delete;
  GlowModelDriver& operator=(const GlowModelDriver&) = delete;

  // What the glow painter reads.
  const GlowModel& model() const { return model_; }
  bool busy() const { return busy_; }
  bool live() const { return live_; }
  bool ticking() const { return ticker_->isActive(); }
  // Started and receiving frames (a card out of view is started but gets none).
  bool framesArriving() const { return ticker_->isTicking(); }

  // A new snapshot or new dependencies: the phase's classes and the still flag (animations
  // disabled); starts the ticker when there is anything to draw.
  void update(bool busy, bool live, bool still);
  // One frame, `elapsed` since the ticker (re)started.
  void tick(std::chrono::microseconds elapsed);
  void stop();

  // After every tick.
  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  double busyTarget() const { return busy_ ? 1.0 : 0.0; }

  std::unique_ptr<anim::Ticker> ticker_;
  GlowModel model_;
  bool busy_ = false;
  bool live_ = false;
  std::chrono::microseconds previous_{0};
  sigc::signal<void()> changed_;
};

}  // namespace qv
