/*
 * Turns a field's refusal hint on and restarts the timer that ends it; the callback holds `flash`
 * by reference, so that object must stay in place while the timer runs.
 */
#include "ui/kit/rejected_input_flash.h"

namespace qv {

void flashRejectedInput(RejectedInputFlash& flash, bool hasHintText, const std::function<bool()>& isShown,
                        const std::function<void()>& rebuild, async::Clock& clock) {
  if (!hasHintText || !isShown()) return;
  flash.visible = true;
  rebuild();
  flash.timer.cancel();
  flash.timer = async::Timer::oneShot(
      kRejectedHintDuration,
      [&flash, isShown, rebuild] {
        if (!isShown()) return;
        flash.visible = false;
        rebuild();
      },
      clock);
}

}  // namespace qv
