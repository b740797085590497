#pragma once
// How a screen reads a loaded value so that a failed refresh shows its error view rather than
// the older data the failure kept:
//
//   const auto list = surfaceAsyncError(container.read(subscriptionsProvider));
//   list.when(showList, showErrorPanel, showSkeleton);

#include "platform/state/async_value.h"

namespace qv {

// An error that is not loading loses the value it kept; anything else passes unchanged.
template <class T>
state::AsyncValue<T> surfaceAsyncError(const state::AsyncValue<T>& value) {
  if (value.hasError() && value.hasValue()) return state::AsyncValue<T>::error(value.error());
  return value;
}

}  // namespace qv
