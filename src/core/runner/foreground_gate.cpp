#include "core/runner/foreground_gate.h"

namespace qv {

void ForegroundGate::startForegroundGate() {
  if (listener_) return;
  listener_ = foreground_.listen([this](bool isForeground) { onChange(isForeground); });
  inBackground_ = !foreground_.value();
}

void ForegroundGate::stopForegroundGate() {
  if (!listener_) return;
  listener_->cancel();
  listener_.reset();
}

// Edges only: a repeated "background" while already paused must not pause twice.
void ForegroundGate::onChange(bool isForeground) {
  if (!isForeground && !inBackground_) {
    inBackground_ = true;
    if (onBackground_) onBackground_();
  } else if (isForeground && inBackground_) {
    inBackground_ = false;
    if (onForeground_) onForeground_();
  }
}

}  // namespace qv
