#pragma once
// The in-core failover a session's plan armed: which leg is the backup, which the main, and
// the two outbound tags the core's own failover switches between. Read by the failover watcher.

#include <optional>
#include <string>
#include <utility>

#include "core/config/plan/core_launch_plan.h"
#include "platform/state/state.h"

namespace qv {

struct FailoverArming {
  std::string backupLocation;
  bool engaged = false;  // false when a connect publishes it
  std::string main;      // the plan's selected location
  std::pair<std::string, std::string> tags;  // (backup leg, main leg)
  bool operator==(const FailoverArming&) const = default;
};

class FailoverArmingNotifier : public state::Notifier<std::optional<FailoverArming>> {
 public:
  std::optional<FailoverArming> build() override { return std::nullopt; }
  void setIfChanged(std::optional<FailoverArming> next) {
    if (next != state()) setState(std::move(next));
  }
};

inline const auto failoverArmingProvider = state::notifierProvider<FailoverArmingNotifier>();

// The record for the plan, or none when it has no failover data or no selected location.
std::optional<FailoverArming> failoverArmingFor(const CoreLaunchPlan& plan);

}  // namespace qv
