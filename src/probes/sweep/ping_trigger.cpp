/*
 * Gives each trigger the text that the sweep's log line shows after "trigger="; tests match these
 * strings exactly.
 */
#include "probes/sweep/ping_trigger.h"

namespace qv {

std::string_view toString(PingTrigger trigger) {
  switch (trigger) {
    case PingTrigger::manual:
      return "manual";
    case PingTrigger::launch:
      return "launch";
    case PingTrigger::subscriptionSwitch:
      return "subscriptionSwitch";
    case PingTrigger::configChange:
      return "configChange";
    case PingTrigger::deferred:
      return "deferred";
  }
  // Reached just for a value outside the enumerators. Without a default label, compilers can warn
  // when a new trigger has no case.
  return "manual";
}

}  // namespace qv
