#pragma once
// The caret of the one-time code boxes: it blinks while the field waits for characters and
// stands still otherwise, fully visible when animations are off.

#include <chrono>
#include <cstddef>

#include "platform/anim/animation_controller.h"

namespace qv {

inline constexpr std::chrono::milliseconds kCodeCaretHalfCycle{600};

struct CodeCaretFacts {
  bool hasFocus = false;
  bool enabled = true;
  std::size_t textLength = 0;
  std::size_t codeLength = 0;
  bool animationsDisabled = false;
};

// Focused, enabled and not yet full.
bool shouldCodeCaretBlink(const CodeCaretFacts& facts);

// Starts, holds or stops the caret driver (0…1, its opacity) by the facts: blinking it repeats
// forward and back, 600 ms each way, unless it already runs; with animations off it stops at
// 1; when it should not blink it stops where it is.
void updateCodeCaretBlink(anim::AnimationController& caret, const CodeCaretFacts& facts);

}  // namespace qv
