/*
 * Advances the glow's numbers frame by frame and signals listeners after each step. update sets
 * the targets and starts the ticker if need be; tick eases towards them and stops the ticker once
 * nothing has to move. The constructor starts nothing, so frames wait for the first update.
 */
#include "ui/home/card/glow_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qv {

GlowModelDriver::GlowModelDriver(std::unique_ptr<anim::Ticker> ticker, bool busy, bool live)
    : ticker_(std::move(ticker)), busy_(busy), live_(live) {
  model_.headAngle = -std::numbers::pi / 2;
  model_.innerAngle = std::numbers::pi / 2;
  model_.busy = busy ? 1.0 : 0.0;
  model_.arcVisibility = busy || live ? 1.0 : 0.0;
}

GlowModelDriver::~GlowModelDriver() { ticker_->stop(); }

void GlowModelDriver::stop() { ticker_->stop(); }

void GlowModelDriver::update(bool busy, bool live, bool still) {
  busy_ = busy;
  live_ = live;
  model_.still = still;
  // With the arcs all but invisible, busy can jump to its target unseen; otherwise a new
  // transition would begin at resting speed.
  if (model_.arcVisibility < 0.02) model_.busy = busyTarget();
  if ((busy_ || live_ || model_.arcVisibility > 0) && !ticker_->isActive()) {
    // Elapsed time restarts with the ticker, so a leftover value would make the first step
    // negative.
    previous_ = std::chrono::microseconds{0};
    ticker_->start([this](std::chrono::microseconds elapsed) { tick(elapsed); });
  }
}

void GlowModelDriver::tick(std::chrono::microseconds elapsed) {
  // A stalled frame moves the glow by at most a tenth of a second.
  const double dt = std::clamp(std::chrono::duration<double>(elapsed - previous_).count(), 0.0, 0.1);
  previous_ = elapsed;
  // k is the share of the gap left after dt: after 0.35 s about 37 % remains, whatever the frame
  // rate.
  const double k = std::exp(-dt / 0.35);
  const double target = busyTarget();
  const double visible = busy_ || live_ ? 1.0 : 0.0;
  model_.busy += (target - model_.busy) * (1 - k);
  model_.arcVisibility += (visible - model_.arcVisibility) * (1 - k);
  if (busy_ || !model_.still) {
    model_.elapsedSeconds += dt;
    // 1/8 turn a second at rest, 20/21 of a turn a second when fully busy.
    model_.headAngle += (model_.busy * 139.0 / 168.0 + 1.0 / 8.0) * 2 * std::numbers::pi * dt;
    model_.innerAngle -= dt * 2 * std::numbers::pi / 13.0;
  }
  changed_.emit();
  // Easing only approaches zero, so the tail is cut off. update needs the exact 0 to leave an idle
  // glow stopped, and the second signal shows listeners that final value.
  if (!busy_ && !live_ && model_.arcVisibility < 0.005) {
    model_.arcVisibility = 0;
    ticker_->stop();
    changed_.emit();
    return;
  }
  if (busy_ || !model_.still) return;
  if (std::abs(model_.busy - target) < 0.002 && std::abs(model_.arcVisibility - 1) < 0.002) ticker_->stop();
}

}  // namespace qv
