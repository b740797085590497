/*
 * Looks the location up in the controller's tunnel evidence. Both a quarantine start and an
 * available, measured last good reading are needed for true.
 */
#include "probes/readings/reachable_before_session.h"

#include "probes/readings/sweep_controller.h"

namespace qv {

bool reachableBeforeSession(SweepController& controller, const std::string& location) {
  const auto& entries = controller.tunnelEvidence().entries();
  const auto found = entries.find(location);
  if (found == entries.end() || !found->second.quarantineStart) return false;
  const auto& lastGood = found->second.lastGood;
  return lastGood && lastGood->available && lastGood->measured();
}

}  // namespace qv
