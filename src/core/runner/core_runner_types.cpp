/*
 * Gives the start sequence's outcome values their names for logs, makes the API wait result
 * hashable and printable, and computes how long to pause between probes of the API port. The
 * functions share no state, so they can be called in any order.
 */
#include "core/runner/core_runner_types.h"

#include <algorithm>
#include <chrono>

namespace qv {

std::string_view toString(Spawned spawned) {
  switch (spawned) {
    case Spawned::direct: return "direct";
    case Spawned::failed: return "failed";
    case Spawned::overtaken: return "overtaken";
    case Spawned::viaHelper: return "viaHelper";
  }
  // Reached only by a value outside the enumerators; the two functions below end with a fallback
  // name in the same way.
  return "direct";
}

std::string_view toString(HelperStart start) {
  switch (start) {
    case HelperStart::notTaken: return "notTaken";
    case HelperStart::started: return "started";
    case HelperStart::adoptedLate: return "adoptedLate";
    case HelperStart::overtaken: return "overtaken";
  }
  return "notTaken";
}

std::string_view toString(LateHelperStart start) {
  switch (start) {
    case LateHelperStart::adopted: return "adopted";
    case LateHelperStart::finishedWithoutCore: return "finishedWithoutCore";
    case LateHelperStart::unresolved: return "unresolved";
    case LateHelperStart::aborted: return "aborted";
  }
  return "aborted";
}

// Covers the same seven fields as the defaulted equality, so equal results hash equally. A field
// added to the struct has to be added here and in toString too.
std::size_t ApiWaitResult::hash() const {
  return hashFields<ApiWaitResult>(abandoned, helperExit, apiReady, probes, static_cast<int>(stage), elapsed.count(),
                                   otherAdapters);
}

std::string ApiWaitResult::toString() const {
  return DataString("ApiWaitResult")
      .field("abandoned", abandoned)
      .field("helperExit", helperExit)
      .field("apiReady", apiReady)
      .field("probes", probes)
      .field("stage", std::string(qv::toString(stage)))
      .field("elapsed", elapsed)
      .field("otherAdapters", otherAdapters)
      .str();
}

async::Duration apiPortProbePause(async::Duration waited) {
  using namespace std::chrono_literals;
  // With nothing waited yet a quarter is zero, so the lower bound is what moves the schedule
  // forward. After 100 ms the pause is 25 ms, and from 200 ms on it stays at 50 ms.
  return std::clamp<async::Duration>(waited / 4, 2ms, 50ms);
}

}  // namespace qv
