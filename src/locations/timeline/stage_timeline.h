#pragma once
// A named stopwatch with stage marks, for the connect, core-start and launch timelines.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/clock.h"

namespace qv {

struct TimelineStage {
  std::string name;
  std::int64_t milliseconds = 0;  // since the previous mark
  bool operator==(const TimelineStage&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

class StageTimeline {
 public:
  // Starts at once on the given clock (the current one by default).
  explicit StageTimeline(std::string title, async::Clock& clock = async::currentClock());

  const std::string& title() const { return title_; }
  const std::vector<TimelineStage>& stages() const { return stages_; }
  // Milliseconds on the stopwatch at the last mark (0 before the first).
  std::int64_t lastMarkMs() const { return lastMarkMs_; }
  // Milliseconds since the start.
  std::int64_t elapsedMs() const;

  void markStage(std::string name);

 private:
  std::string title_;
  async::Clock* clock_;
  async::MonoTime started_;
  std::vector<TimelineStage> stages_;
  std::int64_t lastMarkMs_ = 0;
};

// A fresh timeline: no stages, last mark 0, stopwatch running.
StageTimeline startTimeline(std::string title, async::Clock& clock = async::currentClock());
void markStage(StageTimeline& timeline, std::string name);
// "<title>: a=12ms b=3ms total=15ms"; "<title>: (no stages) total=4ms" before any mark.
std::string timelineSummary(const StageTimeline& timeline);

}  // namespace qv

#include "platform/json/data_class.h"
QV_DATA_CLASS_HASH(qv::TimelineStage);
