#pragma once
// The connect pipeline's core step: start the session's core and, when it does not come up,
// leave the system proxy and the kill switch as they were before the connect.

#include <memory>

#include "core/config/plan/core_launch_plan.h"
#include "core/runner/core_runner.h"
#include "features/routing/profile/routing_profile.h"
#include "locations/timeline/stage_timeline.h"
#include "platform/async/future.h"

namespace qv {

// What the core step needs of the connection controller: its session memo, its system proxy
// handle and its kill switch.
class CoreStepControllerPort {
 public:
  virtual ~CoreStepControllerPort() = default;
  virtual void recordSessionRouting(const RoutingProfile& routing) = 0;
  virtual void recordSessionLocation(const std::optional<std::string>& location) = 0;
  // Never fails; a failed revert is logged by the proxy handle.
  virtual async::Future<void> revertSessionProxy() = 0;
  virtual async::Future<void> releaseKillSwitch() = 0;
};

// True when the core is connected. The runner's busy error passes through.
async::Future<bool> startCoreStep(CoreStepControllerPort& controller, std::shared_ptr<CoreRunner> runner,
                                  CoreLaunchPlan plan, RoutingProfile routing, bool handedOver, bool keepKillSwitch,
                                  StageTimeline& timeline);

}  // namespace qv
