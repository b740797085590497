#pragma once
// The parts of a session's launch plan that the tunnel and transport steps read.

#include "core/config/plan/core_launch_plan.h"
#include "core/runner/tunnel/transport_step.h"
#include "core/runner/tunnel/tunnel_dns_publisher.h"

namespace qv {

TunnelPlanView tunnelPlanView(const CoreLaunchPlan& plan);
TransportPlanView transportPlanView(const CoreLaunchPlan& plan);

}  // namespace qv
