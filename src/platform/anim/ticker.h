#pragma once
// The beat an AnimationController moves on: one call per displayed frame with the time since
// the ticker was started. A muted ticker (its widget is not on screen) calls nothing and its
// time stands still, so an animation resumes where it was when its widget shows again.

#include <chrono>
#include <functional>

namespace qv::anim {

class Ticker {
 public:
  using Callback = std::function<void(std::chrono::microseconds elapsed)>;

  virtual ~Ticker() = default;
  // (Re)starts at elapsed 0; the first call comes with the next frame.
  virtual void start(Callback onTick) = 0;
  virtual void stop() = 0;
  // Started and not stopped, whether or not frames are arriving.
  virtual bool isActive() const = 0;
  // Active and receiving frames.
  virtual bool isTicking() const = 0;
};

}  // namespace qv::anim
