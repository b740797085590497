#pragma once
// Local time pinned to UTC while a test lives, so texts that show local time are fixed.

#include <cstdlib>
#include <ctime>

namespace qv::test {

// The same for a whole test process, set before main while no other thread runs: a setenv while
// the bus's worker thread reads the environment can crash the process, so a test file whose
// fixtures talk over the bus pins the zone this way rather than with a UtcZone member.
//   [[maybe_unused]] const bool kUtc = test::pinUtcBeforeMain();
inline bool pinUtcBeforeMain() {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}

struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

}  // namespace qv::test
