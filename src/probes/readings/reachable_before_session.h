#pragma once
// The sweep controller's memory of whether a location answered before the session that went
// through it carried nothing: the home tells a blocked tunnel from a dead server by it.

#include <string>

namespace qv {

class SweepController;

// True when the location is quarantined by a session that carried nothing and, when that
// happened, its last reading was a measured success; false otherwise (and for names the
// controller never quarantined).
bool reachableBeforeSession(SweepController& controller, const std::string& location);

}  // namespace qv
