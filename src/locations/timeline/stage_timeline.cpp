/*
 * Splits the time on a monotonic clock into named stages. Each mark stores the time since the mark
 * before it, and the summary adds a total read at the moment of the call.
 */
#include "locations/timeline/stage_timeline.h"

#include <fmt/format.h>

namespace qv {

std::size_t TimelineStage::hash() const { return hashFields<TimelineStage>(name, milliseconds); }

std::string TimelineStage::toString() const {
  return DataString("TimelineStage").field("name", name).field("milliseconds", milliseconds).str();
}

// The clock is held by pointer, so it must outlive the timeline.
StageTimeline::StageTimeline(std::string title, async::Clock& clock)
    : title_(std::move(title)), clock_(&clock), started_(clock.monotonicNow()) {}

std::int64_t StageTimeline::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonicNow() - started_).count();
}

void StageTimeline::markStage(std::string name) {
  // One reading serves as the end of this stage and the start of the next, so no time is lost
  // between them: marks at 120 and 155 give 120 and 35.
  const auto now = elapsedMs();
  stages_.push_back(TimelineStage{std::move(name), now - lastMarkMs_});
  lastMarkMs_ = now;
}

StageTimeline startTimeline(std::string title, async::Clock& clock) { return StageTimeline(std::move(title), clock); }

void markStage(StageTimeline& timeline, std::string name) { timeline.markStage(std::move(name)); }

std::string timelineSummary(const StageTimeline& timeline) {
  std::string stages;
  for (const auto& s : timeline.stages()) {
    if (!stages.empty()) stages += ' ';
    stages += fmt::format("{}={}ms", s.name, s.milliseconds);
  }
  if (stages.empty()) stages = "(no stages)";
  return fmt::format("{}: {} total={}ms", timeline.title(), stages, timeline.elapsedMs());
}

}  // namespace qv
