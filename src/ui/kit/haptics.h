#pragma once
// Fire-and-forget haptic pulses. The Linux desktop has no haptic device, so by default a
// request goes nowhere; a platform (or a test) that can feel them installs a handler.

#include <functional>

namespace qv {

enum class HapticKind { selection, lightImpact, mediumImpact, heavyImpact };

void tapHaptic();      // selection click
void pressHaptic();    // medium impact
void confirmHaptic();  // light impact
void failureHaptic();  // heavy impact

// Returns the handler it replaces; an empty one drops requests.
std::function<void(HapticKind)> setHapticHandler(std::function<void(HapticKind)> handler);

}  // namespace qv
