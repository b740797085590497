#pragma once
// The short hint a field shows after refusing a character: on for 4 s after the last refusal.

#include <chrono>
#include <functional>

#include "platform/async/clock.h"
#include "platform/async/timer.h"

namespace qv {

inline constexpr std::chrono::seconds kRejectedHintDuration{4};

// Part of the field's state; the timer goes with it.
struct RejectedInputFlash {
  bool visible = false;
  async::Timer timer;
};

// When the field is shown and has a hint text: sets the flag and rebuilds, then restarts the
// 4 s timer that clears it (and rebuilds) if the field is still shown then.
void flashRejectedInput(RejectedInputFlash& flash, bool hasHintText, const std::function<bool()>& isShown,
                        const std::function<void()>& rebuild, async::Clock& clock = async::currentClock());

}  // namespace qv
