#pragma once
// The errors the probe primitives swallow: each primitive turns an unexpected error into a
// failed result and counts it here, and every sweep empties the count into one warning, so a
// run of swallowed errors reads as one line instead of one per probe.
//
//   try { ... } catch (...) { recordProbeError("tcp probe", std::current_exception()); }
//   ...
//   flushProbeErrorTally();   // at the end of the sweep
//
// Touched only on the main loop, between awaits; it needs no lock.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class ProbeErrorTally {
 public:
  // One more under "<label>: <the error's type name>"; a new key goes to the end.
  void record(std::string_view label, const std::exception_ptr& error);
  // The keys in the order they first came, with their counts.
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The summary line of what is held, then nothing is held; none when nothing was.
  std::string takeSummary();

 private:
  std::vector<std::pair<std::string, std::int64_t>> entries_;
};

// The one tally of the process.
ProbeErrorTally& probeErrorTally();

void recordProbeError(std::string_view label, const std::exception_ptr& error);
// Writes "probe primitives swallowed <n> unexpected error(s) — <items>" as a warning under
// "ping" and empties the tally; nothing when it holds nothing.
void flushProbeErrorTally();

// Tests only: an empty tally.
void resetProbeErrorTallyForTests();

}  // namespace qv
