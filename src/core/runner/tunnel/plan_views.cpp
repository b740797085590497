/*
 * Builds two small views from a launch plan's fields; absent tunnel addresses become an empty
 * list.
 */
#include "core/runner/tunnel/plan_views.h"

namespace qv {

TunnelPlanView tunnelPlanView(const CoreLaunchPlan& plan) {
  return {plan.tun, plan.dnsServer, plan.tunAddresses.value_or(std::vector<std::string>{})};
}

TransportPlanView transportPlanView(const CoreLaunchPlan& plan) { return {plan.inboundPorts, plan.proxyListeners}; }

}  // namespace qv
