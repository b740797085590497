#pragma once
// Reads the running core's output for what it reports nowhere else: its transport coming up,
// the interface it bound for its own dials, dials this machine refuses, sockets the loop
// guard drops, and whether each per-category exit leg gets answers back.
//
// Everything runs on the main loop, fed by the log tailers, the process output handler and
// the statistics subscription in whatever order their events arrive.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner/observer/leg_verdict.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/clock.h"

namespace qv {

struct DialErrorMemo {
  // Failed dials in a row per protocol word ("TCP", "UDP", "outbound").
  std::map<std::string, int> failedDials;
  std::map<std::string, EgressDialFault> reportedFaults;
  std::optional<std::string> lastTarget;
  // The latest line per protocol word that the machine refused a dial with, as the core wrote
  // it (its time stamp left out). Unlike the counts, an opened connection does not clear it:
  // it stays until the next start, as the last word the core had on its dials.
  std::map<std::string, std::string> lastErrors;
};

struct LegDetourTally {
  int flows = 0;
  std::optional<async::MonoTime> firstSentAt;
  std::int64_t otherLegsDownAtFirst = 0;
  std::int64_t upBaseline = 0;
  bool done = false;
};

struct LegDetourRegistry {
  // Exit tag → location name, from the launch plan.
  std::map<std::string, std::string> legs;
  std::map<std::string, LegDetourTally> tallies;
  std::optional<std::map<std::string, TagTraffic>> previousPerTag;
  bool skipNext = false;
};

// The downlink of every "srv-" leg but `tag`; 0 without a map.
std::int64_t otherLegBytes(const std::optional<std::map<std::string, TagTraffic>>& perTag, std::string_view tag);

class CoreOutputObserver {
 public:
  using LegVerdictCallback = std::function<void(const LegVerdict&)>;

  static constexpr int kDialFaultThreshold = 8;
  static constexpr int kLegFlows = 4;
  static constexpr std::int64_t kLegBytes = 16384;
  static constexpr auto kLegWait = std::chrono::seconds(15);
  static constexpr std::size_t kRecentLines = 60;

  explicit CoreOutputObserver(LegVerdictCallback onLegVerdict = {}, async::Clock& clock = async::currentClock());

  // At every start, before the core's log files are tailed. `categoryLegs` maps each
  // per-category exit tag to its location name. The recent output lines are kept.
  void resetOutputObserver(const std::map<std::string, std::string>& categoryLegs);

  // A line of the core's own log file.
  void onCoreLogLine(std::string_view line);
  // A line of the file that holds the core's standard output.
  void onCoreStdoutLine(std::string_view line);
  // The "core reported up" check alone (also used by the process output handler).
  void noteCoreReportedUp(std::string_view line);
  // A line of the core's standard output as the process handler reads it.
  void appendRecentLine(std::string line);

  // On every good reading: the legs judged by it.
  std::vector<LegVerdict> evaluateLegs(const std::optional<std::map<std::string, TagTraffic>>& perTag,
                                       async::MonoTime now);
  // evaluateLegs, each verdict handed to the callback.
  void publishLegVerdicts(const std::optional<std::map<std::string, TagTraffic>>& perTag, async::MonoTime now);
  // The next reading spans a pause: it is not judged.
  void markResumed();

  // Reports the TUN bring-up lines not reported since the last reset (tag "core-xray").
  void logTunBringUpReport(const std::vector<std::string>& lines);

  bool coreReportedUp() const { return coreReportedUp_; }
  const std::deque<std::string>& recentLines() const { return recentLines_; }
  std::vector<std::string> recentLinesList() const { return {recentLines_.begin(), recentLines_.end()}; }
  const std::optional<std::string>& egressKey() const { return egressKey_; }
  const std::optional<std::string>& egressInterface() const { return egressInterface_; }
  const std::optional<std::int64_t>& egressIfIndex() const { return egressIfIndex_; }
  const std::set<std::string>& reportedBringUpLines() const { return reportedBringUpLines_; }
  const DialErrorMemo& dialMemo() const { return dialMemo_; }
  const std::map<std::string, int>& pinMemo() const { return pinMemo_; }
  const LegDetourRegistry& detours() const { return detours_; }
  // The session's dial fault: that of TCP, else UDP, else the unnamed outbound one.
  std::optional<EgressDialFault> sessionDialFault() const;
  // The last dial error the core logged since the start: that of TCP, else UDP, else outbound.
  std::optional<std::string> dialErrorText() const;

 private:
  void checkEgressInterface(std::string_view line);
  void checkEgressDial(std::string_view line);
  void checkEgressPin(std::string_view line);
  void checkDetourFlows(std::string_view line);

  LegVerdictCallback onLegVerdict_;
  async::Clock* clock_;
  std::deque<std::string> recentLines_;
  bool coreReportedUp_ = false;
  std::optional<std::string> egressKey_;
  std::optional<std::string> egressInterface_;
  std::optional<std::int64_t> egressIfIndex_;
  std::set<std::string> reportedBringUpLines_;
  DialErrorMemo dialMemo_;
  std::map<std::string, int> pinMemo_;
  LegDetourRegistry detours_;
};

}  // namespace qv
