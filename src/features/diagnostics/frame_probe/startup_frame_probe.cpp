/*
 * Times the window's frames after start, sorts them into buckets by when they arrive and logs one
 * report with a verdict. start() sets time zero, hooks the widget's frame clock and arms the
 * report timer. The clock's update, paint and after-paint signals then fill one pending timing,
 * which goes to recordFrameTimings. The report clears `active_`, after which frames are dropped
 * and a second report does nothing. Buckets follow the probe's own clock, while frame lengths come
 * from the monotonic time of GLib.
 */
#include "features/diagnostics/frame_probe/startup_frame_probe.h"

#include <cmath>

#include <fmt/format.h>

#include "shell/log/app_log.h"

namespace qv {

namespace {

constexpr int kSpanSeconds = static_cast<int>(kFrameBucketSpan.count()) * kFrameBucketCount;

void perf(const std::string& line) { appLogWrite("perf", line, AppLogLevel::info); }

// GDK's frame time is on the same scale as g_get_monotonic_time, so the two stamps can be
// subtracted from each other.
void onUpdate(GdkFrameClock* clock, gpointer data) {
  auto* t = static_cast<FrameTiming*>(data);
  t->vsyncStart = gdk_frame_clock_get_frame_time(clock);
  t->buildStart = g_get_monotonic_time();
}

// One instant ends the build and begins the raster part. GDK runs layout between update and paint,
// so layout time counts as build.
void onPaint(GdkFrameClock*, gpointer data) {
  auto* t = static_cast<FrameTiming*>(data);
  t->buildFinish = t->rasterStart = g_get_monotonic_time();
}

}  // namespace

// The signal handlers hold pointers into this object and must be gone before it is.
StartupFrameProbe::~StartupFrameProbe() { detachFrameClock(); }

void StartupFrameProbe::start(std::chrono::microseconds budget, GtkWidget* frameSource) {
  // `started_` is not cleared by the report, so a probe cannot be started again afterwards.
  if (started_) return;
  started_ = true;
  active_ = true;
  budget_ = budget;
  startedAt_ = clock_->monotonicNow();
  if (frameSource) {
    if (!gtk_widget_get_realized(frameSource)) {
      // The frame clock comes with the window; a widget not yet realized hands it over then.
      realizeWidget_ = GTK_WIDGET(g_object_ref(frameSource));
      realizeHandler_ = g_signal_connect(frameSource, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                                           static_cast<StartupFrameProbe*>(self)->attachFrameClock(w);
                                         }),
                                         this);
    } else {
      attachFrameClock(frameSource);
    }
  }
  report_ = async::Timer::oneShot(kFrameReportAfter, [this] { reportStartupFrames(); }, *clock_);
}

void StartupFrameProbe::attachFrameClock(GtkWidget* frameSource) {
  // The realize hook has done its work once this runs, so it is removed and its reference released
  // even when the probe is no longer active.
  if (realizeWidget_) {
    g_signal_handler_disconnect(realizeWidget_, realizeHandler_);
    g_object_unref(realizeWidget_);
    realizeWidget_ = nullptr;
    realizeHandler_ = 0;
  }
  if (!active_ || frameClock_) return;
  {
    if (GdkFrameClock* fc = gtk_widget_get_frame_clock(frameSource)) {
      frameClock_ = GDK_FRAME_CLOCK(g_object_ref(fc));
      // The handlers write through the address of `pending_`, so the probe has to stay where it is
      // while they are connected.
      handlers_[0] = g_signal_connect(fc, "update", G_CALLBACK(onUpdate), &pending_);
      handlers_[1] = g_signal_connect(fc, "paint", G_CALLBACK(onPaint), &pending_);
      handlers_[2] = g_signal_connect(
          fc, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
            auto* probe = static_cast<StartupFrameProbe*>(self);
            FrameTiming t = probe->pending_;
            t.rasterFinish = g_get_monotonic_time();
            // No update signal came for this frame, so its start is unknown. Setting all stamps
            // equal counts the frame with zero lengths; otherwise the zero stamps would read as an
            // enormous stall.
            if (t.buildStart == 0) t.buildStart = t.buildFinish = t.rasterStart = t.vsyncStart = t.rasterFinish;
            // Cleared so that the next frame cannot pick up this one's stamps.
            probe->pending_ = {};
            probe->recordFrameTimings({t});
          }),
          this);
    }
  }
}

// Can be called repeatedly: the report calls it, then the destructor, and the pointers set to null
// make the second call do nothing.
void StartupFrameProbe::detachFrameClock() {
  if (realizeWidget_) {
    g_signal_handler_disconnect(realizeWidget_, realizeHandler_);
    g_object_unref(realizeWidget_);
    realizeWidget_ = nullptr;
  }
  if (!frameClock_) return;
  for (auto& id : handlers_) {
    if (id) g_signal_handler_disconnect(frameClock_, id);
    id = 0;
  }
  g_object_unref(frameClock_);
  frameClock_ = nullptr;
}

// The whole batch goes to the bucket of its arrival, whatever its own stamps say: at 12 s,
// 12,000,000 / 5,000,000 gives index 2.
void StartupFrameProbe::recordFrameTimings(const std::vector<FrameTiming>& batch) {
  if (!active_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock_->monotonicNow() - startedAt_);
  const auto index = elapsed.count() / std::chrono::microseconds(kFrameBucketSpan).count();
  // The negative check stands apart because division truncates toward zero, which would put -1 µs
  // into bucket 0. From 30 s on the index is 6 and the batch is dropped.
  if (elapsed.count() < 0 || index > kFrameBucketCount - 1) return;
  auto& bucket = buckets_[static_cast<std::size_t>(index)];
  const auto budget = budget_.count();
  for (const auto& f : batch) {
    const auto build = f.buildFinish - f.buildStart;
    const auto raster = f.rasterFinish - f.rasterStart;
    // What is left is waiting, mainly between the frame's due time and the start of its build. A
    // total of 35,000 µs with 1,000 of build and 17,000 of raster leaves 17,000. One frame can
    // count under several causes.
    const auto outside = (f.rasterFinish - f.vsyncStart) - build - raster;
    ++bucket.frames;
    if (build > budget) ++bucket.uiJank;
    if (raster > budget) ++bucket.rasterJank;
    if (build > bucket.worstBuildUs) bucket.worstBuildUs = build;
    if (raster > bucket.worstRasterUs) bucket.worstRasterUs = raster;
    if (outside > budget) ++bucket.stalled;
  }
}

std::string frameMillisText(std::int64_t micros) {
  const std::int64_t tenths = micros / 100;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string frameJankVerdict(const std::array<FrameBucket, kFrameBucketCount>& buckets) {
  int frames = 0, ui = 0, raster = 0, stalled = 0;
  for (const auto& b : buckets) {
    frames += b.frames;
    ui += b.uiJank;
    raster += b.rasterJank;
    stalled += b.stalled;
  }
  const std::pair<int, const char*> causes[] = {
      {ui, "UI thread (build / layout work)"},
      {raster, "raster thread (GPU / shader compilation)"},
      {stalled, "outside the UI engine (platform-thread stall or a busy machine)"},
  };
  const auto* winner = &causes[0];
  for (const auto& c : causes) {
    // Strictly greater, so on a tie the earlier cause stays: UI, then raster, then outside.
    if (c.first > winner->first) winner = &c;
  }
  if (winner->first != 0 && frames > 0) {
    // The limit applies to the rounded share: 3 of 200 is 1.5 %, becomes 2 and is reported, while
    // 14 of 1000 is 1.4 %, becomes 1 and is not.
    const auto share = static_cast<long>(std::lround(winner->first * 100.0 / frames));
    if (share >= 2) return fmt::format("{} — {} of {} frames ({}%)", winner->second, winner->first, frames, share);
  }
  return fmt::format("no meaningful jank in the first {}s ({} frames)", kSpanSeconds, frames);
}

void StartupFrameProbe::reportStartupFrames() {
  // Lets the timer and a direct call share this method; whichever comes first reports, and the
  // other returns here.
  if (!active_) return;
  active_ = false;
  detachFrameClock();
  report_.cancel();
  bool any = false;
  for (const auto& b : buckets_) any = any || b.frames > 0;
  if (!any) {
    perf(fmt::format("startup frame probe: no frames in the first {}s (window never shown)", kSpanSeconds));
    return;
  }
  perf(fmt::format("startup frame probe (budget {}ms/frame, jank = frames over budget):", budget_.count() / 1000));
  for (int j = 0; j < kFrameBucketCount; ++j) {
    const auto& b = buckets_[static_cast<std::size_t>(j)];
    // These bounds are written as literals and must change together with kFrameBucketSpan.
    const int from = 5 * j, to = 5 * j + 5;
    if (b.frames == 0) {
      perf(fmt::format("  {}–{}s: idle (no frames)", from, to));
    } else {
      perf(fmt::format("  {}–{}s: {} frames · ui {} (worst {}ms) · raster {} (worst {}ms) · stalled {}", from, to,
                       b.frames, b.uiJank, frameMillisText(b.worstBuildUs), b.rasterJank,
                       frameMillisText(b.worstRasterUs), b.stalled));
    }
  }
  perf("  verdict: " + frameJankVerdict(buckets_));
}

StartupFrameProbe& startupFrameProbe() {
  static StartupFrameProbe probe;
  return probe;
}

}  // namespace qv
