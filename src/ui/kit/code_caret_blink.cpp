#include "ui/kit/code_caret_blink.h"

#include <memory>

#include "platform/anim/repeat_simulation.h"

namespace qv {

bool shouldCodeCaretBlink(const CodeCaretFacts& f) { return f.hasFocus && f.enabled && f.textLength < f.codeLength; }

void updateCodeCaretBlink(anim::AnimationController& caret, const CodeCaretFacts& facts) {
  if (!shouldCodeCaretBlink(facts)) {
    if (caret.isAnimating()) caret.stop();
    return;
  }
  if (facts.animationsDisabled) {
    caret.setValue(1.0);
    return;
  }
  if (caret.isAnimating()) return;
  caret.animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kCodeCaretHalfCycle, true, caret.value()));
}

}  // namespace qv
