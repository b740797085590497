#pragma once
// Test-only: what the core runner's own tests look at behind its small surface — its start
// and stop counters, its log tailers, its stats re-attaches — and a status set by hand.

#include <cstdint>

#include "core/runner/core_runner.h"

namespace qv::test {

struct CoreRunnerTesting {
  static std::uint64_t launchCounter(const CoreRunner& r) { return r.launchCounter_; }
  static bool stopRequested(const CoreRunner& r) { return r.stopRequested_; }
  static std::uint64_t stopsInFlight(const CoreRunner& r) { return r.stopsInFlight_; }
  static int reattachCount(const CoreRunner& r) { return r.reattachCount_; }
  static bool hasLogTailers(const CoreRunner& r) {
    return r.coreLogTailer_ != nullptr || r.stdoutLogTailer_ != nullptr;
  }
  // Publishes `status` as if the runner had come to it.
  static void setStatus(CoreRunner& r, VpnStatus status) { r.setRunnerStatus(std::move(status)); }
  // Gives the runner a statistics source without a session behind it.
  static void setStatsSource(CoreRunner& r, std::shared_ptr<CoreStatsSource> source) {
    r.statsSource_ = std::move(source);
  }
};

}  // namespace qv::test
