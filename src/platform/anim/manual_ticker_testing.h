#pragma once
// Tests only: a ticker whose frames come when the test says, with the time that passed before
// each one, so an animation is followed frame by frame without a frame clock.

#include <chrono>
#include <utility>
#include <vector>

#include "platform/anim/ticker.h"

namespace qv::anim {

class ManualTicker : public Ticker {
 public:
  // `all`, when given, keeps every ticker made, for a test whose code under test makes them.
  explicit ManualTicker(std::vector<ManualTicker*>* all = nullptr) {
    if (all) all->push_back(this);
  }
  void start(Callback onTick) override {
    onTick_ = std::move(onTick);
    active_ = true;
    elapsed_ = std::chrono::microseconds(0);
    ++starts;
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  bool isTicking() const override { return active_; }

  // One frame, `after` later than the one before (the first counts from the start).
  void frame(std::chrono::microseconds after) {
    elapsed_ += after;
    if (active_) {
      auto callback = onTick_;
      callback(elapsed_);
    }
  }

  int starts = 0;

 private:
  Callback onTick_;
  bool active_ = false;
  std::chrono::microseconds elapsed_{0};
};

}  // namespace qv::anim
