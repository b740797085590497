#pragma once
// The small values the core runner's start sequence passes between its steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner/explain/core_failure.h"
#include "core/runner/tunnel/helper_client.h"
#include "platform/async/clock.h"
#include "platform/json/data_class.h"

namespace qv {

// How a start got its core.
enum class Spawned { direct, failed, overtaken, viaHelper };
std::string_view toString(Spawned spawned);

// The helper decision of a start.
enum class HelperStart { notTaken, started, adoptedLate, overtaken };
std::string_view toString(HelperStart start);

// The outcome of a helper start that got no reply in time.
enum class LateHelperStart { adopted, finishedWithoutCore, unresolved, aborted };
std::string_view toString(LateHelperStart start);

// What the wait for the core's API ended with.
struct ApiWaitResult {
  // The start was abandoned while waiting (stopped, overtaken, or the core is gone).
  bool abandoned = false;
  // The helper's slot status that reported the core exited.
  std::optional<HelperSlotStatus> helperExit;
  // A first traffic reading succeeded.
  bool apiReady = false;
  std::int64_t probes = 0;
  CoreStartupStage stage = CoreStartupStage::ready;
  async::Duration elapsed{};
  // Other VPN adapters on the same TUN driver; there is no such driver here.
  std::vector<std::string> otherAdapters;
  bool operator==(const ApiWaitResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The pause after a refused connect to the API port: a quarter of the time waited so far,
// between 2 and 50 ms. A core that listens within a few milliseconds is seen a millisecond or
// two later instead of a whole 50 ms step later, while one that takes seconds still costs no
// more than one bare loopback connect every 50 ms.
async::Duration apiPortProbePause(async::Duration waited);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ApiWaitResult);
