#pragma once
// Test-only: virtual time for one collaborator while everything else keeps real time. A
// TestClock installs itself as the current clock; this one hands the current clock back at
// once, so the fake core, the runner and the pipeline run on real timers and only what is given
// `clock` explicitly (a debounce, a retry wait) moves when the test advances it.

#include "platform/async/test_clock.h"

namespace qv::test {

class SideClock {
 public:
  SideClock() { async::detail::installClock(previous_); }
  SideClock(const SideClock&) = delete;
  SideClock& operator=(const SideClock&) = delete;

  async::TestClock& clock() { return clock_; }
  void advance(async::Duration d) { clock_.advance(d); }

 private:
  // Read before the TestClock installs itself.
  async::Clock* previous_ = async::detail::installClock(nullptr);
  async::TestClock clock_;
};

}  // namespace qv::test
