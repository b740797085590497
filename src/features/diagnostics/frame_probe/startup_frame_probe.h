#pragma once
// How smoothly the window draws in the first seconds after start: frames sorted into six
// buckets of 5 s, the frames over the display's budget, and one report under "perf".

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/timer.h"

namespace qv {

inline constexpr int kFrameBucketCount = 6;
inline constexpr auto kFrameBucketSpan = std::chrono::seconds(5);
// The report comes when the last bucket closes: six buckets of 5 s.
inline constexpr auto kFrameReportAfter = kFrameBucketSpan * kFrameBucketCount;

// One frame's times as the toolkit reports them, in microseconds on one clock.
struct FrameTiming {
  std::int64_t vsyncStart = 0;
  std::int64_t buildStart = 0;
  std::int64_t buildFinish = 0;
  std::int64_t rasterStart = 0;
  std::int64_t rasterFinish = 0;
};

struct FrameBucket {
  int frames = 0;
  int uiJank = 0;
  int rasterJank = 0;
  int stalled = 0;
  std::int64_t worstBuildUs = 0;
  std::int64_t worstRasterUs = 0;
  bool operator==(const FrameBucket&) const = default;
};

class StartupFrameProbe {
 public:
  explicit StartupFrameProbe(async::Clock& clock = async::currentClock()) : clock_(&clock) {}
  ~StartupFrameProbe();
  StartupFrameProbe(const StartupFrameProbe&) = delete;
  StartupFrameProbe& operator=(const StartupFrameProbe&) = delete;

  // Starts once: the budget, the stopwatch, the frame source (may be null) and the report timer.
  void start(std::chrono::microseconds budget, GtkWidget* frameSource);
  void recordFrameTimings(const std::vector<FrameTiming>& batch);
  void reportStartupFrames();

  bool active() const { return active_; }
  std::chrono::microseconds budget() const { return budget_; }
  const std::array<FrameBucket, kFrameBucketCount>& buckets() const { return buckets_; }

 private:
  void attachFrameClock(GtkWidget* frameSource);
  void detachFrameClock();

  async::Clock* clock_;
  bool started_ = false;
  bool active_ = false;
  std::chrono::microseconds budget_{16667};
  async::MonoTime startedAt_{};
  std::array<FrameBucket, kFrameBucketCount> buckets_{};
  async::Timer report_;
  GdkFrameClock* frameClock_ = nullptr;
  gulong handlers_[3] = {0, 0, 0};
  GtkWidget* realizeWidget_ = nullptr;
  gulong realizeHandler_ = 0;
  FrameTiming pending_{};
};

// The verdict line's text over the six buckets.
std::string frameJankVerdict(const std::array<FrameBucket, kFrameBucketCount>& buckets);
// A worst time in milliseconds with one decimal, truncated ("16.6" for 16,667 µs).
std::string frameMillisText(std::int64_t micros);

// The process's one probe.
StartupFrameProbe& startupFrameProbe();

}  // namespace qv
