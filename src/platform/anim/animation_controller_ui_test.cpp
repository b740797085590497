#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>

#include "platform/anim/animation_controller.h"
#include "platform/anim/animation_scale.h"
#include "platform/anim/widget_ticker.h"
#include "platform/async/main_loop.h"

namespace qv::anim {
namespace {

using namespace std::chrono_literals;

// Counts the frames a mapped widget receives: the test's measure of "time has passed" that
// does not depend on the speed of the machine.
class FrameCounter {
 public:
  explicit FrameCounter(Gtk::Widget& widget) : widget_(widget.gobj()) {
    id_ = gtk_widget_add_tick_callback(
        widget_, [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
          ++static_cast<FrameCounter*>(self)->frames;
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }
  ~FrameCounter() { gtk_widget_remove_tick_callback(widget_, id_); }
  // Pumps the main loop until `n` more frames have gone by.
  void waitFrames(int n) {
    const int target = frames + n;
    async::waitFor([&] { return frames >= target; });
  }
  int frames = 0;

 private:
  GtkWidget* widget_;
  guint id_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAnimationScaleForTests();
    window_.set_default_size(240, 120);
    window_.add(box_);
    box_.pack_start(shown_, true, true);
    box_.pack_start(hidden_, true, true);
    shown_.set_size_request(100, 100);
    hidden_.set_size_request(100, 100);
    shown_.show();
    box_.show();
    window_.show();
    async::waitFor([&] { return shown_.get_mapped(); });
    // The sentinel lives in a window of its own, so it keeps counting when the tested window
    // is hidden.
    sentinelWindow_.add(sentinel_);
    sentinel_.set_size_request(20, 20);
    sentinelWindow_.show_all();
    async::waitFor([&] { return sentinel_.get_mapped(); });
    frames_ = std::make_unique<FrameCounter>(sentinel_);
  }
  void TearDown() override {
    frames_.reset();
    resetAnimationScaleForTests();
  }

  Gtk::Window window_;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::DrawingArea shown_;
  Gtk::DrawingArea hidden_;
  Gtk::Window sentinelWindow_;
  Gtk::DrawingArea sentinel_;
  std::unique_ptr<FrameCounter> frames_;
};

TEST_F(WindowTest, AControllerOnAHiddenWidgetDoesNotTickUntilItIsShown) {
  AnimationController controller(hidden_, {.duration = 150ms});
  int changes = 0;
  controller.signalValueChanged().connect([&] { ++changes; });
  controller.forward();
  frames_->waitFrames(20);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(controller.value(), 0.0);
  EXPECT_TRUE(controller.isAnimating());  // waiting, not dropped
  EXPECT_EQ(controller.status(), AnimationStatus::forward);

  hidden_.show();
  async::waitFor([&] { return controller.status() == AnimationStatus::completed; });
  EXPECT_EQ(controller.value(), 1.0);
  EXPECT_GT(changes, 1);  // it moved through frames, not in one jump
}

TEST_F(WindowTest, HidingTheWindowPausesARunAndShowingItResumesFromThere) {
  AnimationController controller(shown_, {.duration = 60s});
  controller.forward();
  async::waitFor([&] { return controller.value() > 0.0; });

  window_.hide();
  const double paused = controller.value();
  frames_->waitFrames(20);
  EXPECT_EQ(controller.value(), paused);
  EXPECT_TRUE(controller.isAnimating());

  window_.show();
  async::waitFor([&] { return controller.value() > paused; });
  // Time spent hidden did not count: far from the end of a minute-long run.
  EXPECT_LT(controller.value(), 0.5);
  controller.stop();
}

TEST_F(WindowTest, ReducedMotionCompletesWithoutAFrame) {
  setAnimationScale(0.0);
  AnimationController controller(hidden_, {.duration = 10s});
  controller.forward();
  EXPECT_EQ(controller.value(), 1.0);
  EXPECT_EQ(controller.status(), AnimationStatus::completed);
}

TEST_F(WindowTest, ATickerOutlivingItsWidgetStaysQuiet) {
  auto* doomed = Gtk::manage(new Gtk::DrawingArea());
  box_.pack_start(*doomed, true, true);
  doomed->show();
  async::waitFor([&] { return doomed->get_mapped(); });
  WidgetTicker ticker(*doomed);
  int ticks = 0;
  ticker.start([&](std::chrono::microseconds) { ++ticks; });
  async::waitFor([&] { return ticks > 0; });
  EXPECT_TRUE(ticker.isTicking());

  box_.remove(*doomed);
  delete doomed;  // a removed managed child: destroyed here
  const int before = ticks;
  frames_->waitFrames(10);
  EXPECT_EQ(ticks, before);
  EXPECT_FALSE(ticker.isActive());
  ticker.start([&](std::chrono::microseconds) { ++ticks; });  // nothing to tick on any more
  frames_->waitFrames(5);
  EXPECT_EQ(ticks, before);
}

}  // namespace
}  // namespace qv::anim
