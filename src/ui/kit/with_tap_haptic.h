#pragma once
// A callback of one argument that first gives the tap pulse.

#include <functional>
#include <utility>

#include "ui/kit/haptics.h"

namespace qv {

template <class T>
std::function<void(T)> withTapHaptic(std::function<void(T)> callback) {
  return [callback = std::move(callback)](T value) {
    tapHaptic();
    if (callback) callback(std::move(value));
  };
}

}  // namespace qv
