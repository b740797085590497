#pragma once
// Local time pinned to UTC while a test lives, so texts that show local time are fixed.

#include <cstdlib>
#include <ctime>

namespace qv::test {

struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

}  // namespace qv::test
