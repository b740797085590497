/*
 * Each pulse function passes its kind to one process-wide handler and does nothing while that
 * handler is empty.
 */
#include "ui/kit/haptics.h"

#include <utility>

namespace qv {

namespace {
// Created on first use, so it exists even for a call made during static initialisation.
std::function<void(HapticKind)>& handler() {
  static std::function<void(HapticKind)> h;
  return h;
}
void request(HapticKind kind) {
  if (auto& h = handler()) h(kind);
}
}  // namespace

void tapHaptic() { request(HapticKind::selection); }
void pressHaptic() { request(HapticKind::mediumImpact); }
void confirmHaptic() { request(HapticKind::lightImpact); }
void failureHaptic() { request(HapticKind::heavyImpact); }

std::function<void(HapticKind)> setHapticHandler(std::function<void(HapticKind)> h) {
  return std::exchange(handler(), std::move(h));
}

}  // namespace qv
