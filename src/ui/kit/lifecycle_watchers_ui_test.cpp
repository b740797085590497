/*
 * Exercises three helpers against real GTK widgets: a timer that counts elapsed seconds, a
 * container that reports when scrolling takes it out of sight or brings it back, and the lookup of
 * the overlay that shows a navigator's toasts. Each group has a fixture that builds a window and
 * records callbacks in a counter or vector, which the tests compare after every stimulus. Ticker
 * tests advance a virtual clock, so they never wait for real seconds; scroll tests must pump the
 * main loop, because layout happens in real frames. State shared across the process is reset
 * around the tests that touch it.
 */
#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/async/test_clock.h"
#include "platform/router/navigator.h"
#include "shell/lifecycle/app_visibility.h"
#include "support/gtk_test.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/elapsed_time_ticker.h"
#include "ui/kit/navigator_toasts.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/scroll_visibility_watcher.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// ---- ElapsedTimeTicker ----

// A label in a real window, its ticker on virtual time with a foreground flag of its own.
struct TickerFixture {
  async::TestClock clock;
  BoolValueNotifier foreground{true};
  test::TestWindow window{300, 120};
  Gtk::Box* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  Gtk::Label label;
  int rebuilds = 0;
  std::unique_ptr<ElapsedTimeTicker> ticker;

  explicit TickerFixture(std::optional<async::WallTime> start) {
    column->pack_start(label, Gtk::PACK_SHRINK);
    window.setChild(GTK_WIDGET(column->gobj()));
    EXPECT_TRUE(window.showAndWait());
    // The ticker is created only after the window is on screen, so its label is already mapped.
    // Clock and foreground flag are passed as pointers to members declared earlier, which
    // therefore outlive the ticker.
    ticker = std::make_unique<ElapsedTimeTicker>(label, start, [this] { ++rebuilds; },
                                                 ElapsedTimeTicker::Options{.foreground = &foreground, .clock = &clock});
  }
  ~TickerFixture() {
    // The ticker goes first because it watches the label. The label is a plain member, not a
    // managed widget, so it is then taken out of the column before the window tears its children
    // down.
    ticker.reset();
    column->remove(label);
  }
};

TEST(ElapsedTimeTicker, BeatsOncePerSecondInFrontAndStandsStillBehind) {
  TickerFixture f(async::TestClock::defaultStart() - 10s);
  EXPECT_EQ(f.ticker->elapsed(), 10s);  // computed at creation, before any tick
  EXPECT_TRUE(f.ticker->ticking());

  f.clock.advance(1s);
  EXPECT_EQ(f.rebuilds, 1);
  EXPECT_EQ(f.ticker->elapsed(), 11s);
  f.clock.advance(3s);
  EXPECT_EQ(f.rebuilds, 4);
  EXPECT_EQ(f.ticker->elapsed(), 14s);

  // Going behind freezes the value as well as the beat: 60 s pass and elapsed() still says 14 s.
  // Returning adds one rebuild, not sixty, and recomputes from the start moment: 14 + 60 = 74 s.
  f.foreground.set(false);
  EXPECT_FALSE(f.ticker->ticking());
  f.clock.advance(60s);
  EXPECT_EQ(f.rebuilds, 4);
  EXPECT_EQ(f.ticker->elapsed(), 14s);

  // Back in front: the right time at once, then a beat every second from here.
  f.foreground.set(true);
  EXPECT_EQ(f.rebuilds, 5);
  EXPECT_EQ(f.ticker->elapsed(), 74s);
  EXPECT_TRUE(f.ticker->ticking());
  f.clock.advance(1s);
  EXPECT_EQ(f.rebuilds, 6);
  EXPECT_EQ(f.ticker->elapsed(), 75s);
}

TEST(ElapsedTimeTicker, AHiddenWidgetIsNotRebuiltAndRecomputesWhenShownAgain) {
  TickerFixture f(async::TestClock::defaultStart());
  // Hiding unmaps the label, so the five beats that pass cause no rebuild and the stored value
  // stays at 0 s. Showing it again makes up for them with a single rebuild that jumps straight to
  // 5 s.
  f.label.hide();
  f.clock.advance(5s);
  EXPECT_EQ(f.rebuilds, 0);
  EXPECT_EQ(f.ticker->elapsed(), 0s);
  f.label.show();
  ASSERT_TRUE(f.label.get_mapped());
  EXPECT_EQ(f.rebuilds, 1);
  EXPECT_EQ(f.ticker->elapsed(), 5s);
}

TEST(ElapsedTimeTicker, ANewStartRecomputesAtOnceAndNoneKeepsTheLastTime) {
  TickerFixture f(std::nullopt);
  f.clock.advance(3s);
  EXPECT_EQ(f.rebuilds, 0);  // nothing to count from
  EXPECT_EQ(f.ticker->elapsed(), 0s);

  // Setting a start rebuilds without waiting for a tick; the clock does not move between this call
  // and the checks.
  f.ticker->setStart(f.clock.now() - 90s);
  EXPECT_EQ(f.rebuilds, 1);
  EXPECT_EQ(f.ticker->elapsed(), 90s);
  f.ticker->setStart(f.ticker->start());  // the same moment: nothing to redo
  EXPECT_EQ(f.rebuilds, 1);

  // Clearing the start stops the count but does not go back to zero: the 90 s stay, and neither
  // the call nor the two seconds after it cause a rebuild.
  f.ticker->setStart(std::nullopt);
  f.clock.advance(2s);
  EXPECT_EQ(f.ticker->elapsed(), 90s);
  EXPECT_EQ(f.rebuilds, 1);
}

TEST(ElapsedTimeTicker, StopsListeningAndTickingWhenReleasedOrItsWidgetGoes) {
  TickerFixture f(async::TestClock::defaultStart());
  // After release the flag is toggled and time advanced, so a leftover listener or timer would
  // show up as a rebuild. Releasing here also empties the shared clock, which lets the later
  // pendingTimers() check speak for the second ticker alone.
  f.ticker->release();
  EXPECT_FALSE(f.ticker->mounted());
  EXPECT_FALSE(f.ticker->ticking());
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
  f.foreground.set(false);
  f.foreground.set(true);
  f.clock.advance(3s);
  EXPECT_EQ(f.rebuilds, 0);

  // A ticker whose widget is destroyed under it lets go of everything with it.
  auto* doomed = Gtk::manage(new Gtk::Label("doomed"));
  f.column->pack_start(*doomed, Gtk::PACK_SHRINK);
  doomed->show();
  int doomedRebuilds = 0;
  ElapsedTimeTicker orphan(*doomed, f.clock.now(), [&] { ++doomedRebuilds; },
                           {.foreground = &f.foreground, .clock = &f.clock});
  EXPECT_TRUE(orphan.ticking());
  // Deleting the label while the ticker object is still alive is the point: the ticker has to
  // notice the destruction itself, since nobody calls release() on it.
  delete doomed;
  EXPECT_FALSE(orphan.mounted());
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
  f.clock.advance(2s);
  f.foreground.set(false);
  f.foreground.set(true);
  EXPECT_EQ(doomedRebuilds, 0);
}

TEST(ElapsedTimeTicker, FollowsTheApplicationsForegroundFlagByDefault) {
  // The application's visibility is shared by the whole process, so it is reset before the test to
  // start from a known state and again at the end so that later tests don't inherit it.
  resetVisibilityForTests();
  async::TestClock clock;
  Gtk::Label label;
  // Only the clock is supplied; leaving out the foreground option is what selects the
  // application's flag. The label is in no window, so ticking() evidently does not depend on the
  // widget being mapped.
  ElapsedTimeTicker ticker(label, clock.now(), [] {}, {.clock = &clock});
  EXPECT_TRUE(ticker.ticking());
  appVisibility().onLifecycle(LifecycleState::paused);
  EXPECT_FALSE(ticker.ticking());
  appVisibility().onLifecycle(LifecycleState::resumed);
  EXPECT_TRUE(ticker.ticking());
  resetVisibilityForTests();
}

// ---- ScrollVisibilityWatcher ----

// A 300 × 200 view over a 100 px high watched box at `offset` from the top of a tall column.
struct ScrollFixture {
  test::TestWindow window{300, 200};
  Gtk::ScrolledWindow* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  Gtk::Box* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  ScrollVisibilityWatcher* watcher = nullptr;
  std::vector<bool> flips;

  explicit ScrollFixture(int offset) {
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    if (offset > 0) {
      auto* above = Gtk::manage(new Gtk::Box());
      above->set_size_request(-1, offset);
      column->pack_start(*above, Gtk::PACK_SHRINK);
    }
    watcher = Gtk::manage(new ScrollVisibilityWatcher([this](bool visible) { flips.push_back(visible); }));
    auto* card = Gtk::manage(new Gtk::Label("watched"));
    card->set_size_request(-1, 100);
    watcher->add(*card);
    column->pack_start(*watcher, Gtk::PACK_SHRINK);
    auto* below = Gtk::manage(new Gtk::Label("below"));
    // The tall filler gives the view room to scroll. With offset 0 the content is 1100 px high in
    // a 200 px view, so values up to 900 are reachable and the 400 used below is not clamped.
    below->set_size_request(-1, 1000);
    column->pack_start(*below, Gtk::PACK_SHRINK);
    scroller->add(*column);
    // No frame around the view, so the scrolled window's box is exactly what shows.
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
    window.setChild(GTK_WIDGET(scroller->gobj()));
  }
  // Lets the frames that follow a change run.
  void settle() {
    // The condition never holds, so this pumps the main loop for the full 50 ms instead of
    // stopping early.
    test::pumpUntil([] { return false; }, 50ms);
  }
};

TEST(ScrollVisibilityWatcher, FlipsOnlyOnceTheBoxHasScrolledWhollyOutAndBack) {
  ScrollFixture f(0);
  // The watcher assumes it is visible until layout says otherwise. A box that starts in view
  // therefore reports nothing, and flips holds changes only, not the initial state.
  EXPECT_TRUE(f.watcher->visibleInScroller());  // before any layout
  ASSERT_TRUE(f.window.showAndWait());
  f.settle();
  EXPECT_EQ(f.watcher->scroller(), f.scroller);
  EXPECT_TRUE(f.flips.empty());

  auto v = f.scroller->get_vadjustment();
  // The box covers rows 0 to 100 of the content. At 99 the view begins on its last row; at 100
  // nothing of it is left, so the boundary itself counts as hidden.
  v->set_value(99);  // one pixel row still shows
  EXPECT_TRUE(f.flips.empty());
  v->set_value(100);  // its bottom edge touches the view's top: out
  ASSERT_EQ(f.flips, std::vector<bool>{false});
  v->set_value(400);
  EXPECT_EQ(f.flips.size(), 1u);  // no news while the answer holds
  v->set_value(0);
  EXPECT_EQ(f.flips, (std::vector<bool>{false, true}));
}

TEST(ScrollVisibilityWatcher, ABoxLaidOutBelowTheViewIsFoundHiddenAfterTheFrame) {
  ScrollFixture f(600);
  ASSERT_TRUE(f.window.showAndWait());
  // The box lies at 600 to 700 and the view shows 0 to 200, so the initial assumption of
  // visibility is wrong and has to be corrected once the frame has given real positions. Scrolling
  // to 500 shows 500 to 700, which includes the whole box.
  ASSERT_TRUE(test::pumpUntil([&] { return !f.flips.empty(); }));
  EXPECT_EQ(f.flips, std::vector<bool>{false});
  f.scroller->get_vadjustment()->set_value(500);
  EXPECT_EQ(f.flips, (std::vector<bool>{false, true}));
}

TEST(ScrollVisibilityWatcher, AScrollWhileTheFrameIsLaidOutIsJudgedAfterThatFrame) {
  ScrollFixture f(0);
  ASSERT_TRUE(f.window.showAndWait());
  f.settle();
  struct Probe {
    ScrollFixture* f;
    bool scrolled = false;
    // Starts at a value the test cannot produce, so the later check for 0 also proves that the
    // handler ran.
    std::size_t flipsAtOnce = 99;
  } probe{&f};
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(f.watcher->gobj()));
  ASSERT_NE(clock, nullptr);
  // The handler scrolls from inside the frame clock's layout phase and notes at once how many
  // flips were reported. The scrolled flag limits this to the first layout, as further frames may
  // follow while the loop is pumped.
  const gulong id = g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
    auto* p = static_cast<Probe*>(data);
    if (p->scrolled) return;
    p->scrolled = true;
    p->f->scroller->get_vadjustment()->set_value(400);
    p->flipsAtOnce = p->f->flips.size();
  }), &probe);
  // An idle window has no reason to lay out again, so the phase is requested explicitly.
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
  ASSERT_TRUE(test::pumpUntil([&] { return !f.flips.empty(); }));
  // The handler holds a pointer to a local variable, so it is disconnected before the test
  // returns.
  g_signal_handler_disconnect(clock, id);
  EXPECT_EQ(probe.flipsAtOnce, 0u);  // not answered in the middle of layout
  EXPECT_EQ(f.flips, std::vector<bool>{false});
}

TEST(ScrollVisibilityWatcher, FollowsAdjustmentsHandedToTheScrolledWindowLater) {
  ScrollFixture f(0);
  ASSERT_TRUE(f.window.showAndWait());
  f.settle();
  auto old = f.scroller->get_vadjustment();
  // Range and page size are copied from the old adjustment so that 300 is a valid position in the
  // new one and is not clamped.
  auto fresh = Gtk::Adjustment::create(0, 0, old->get_upper(), 10, old->get_page_size(), old->get_page_size());
  f.scroller->set_vadjustment(fresh);
  f.settle();
  old->set_value(300);  // the old one moves nothing any more
  EXPECT_TRUE(f.flips.empty());
  fresh->set_value(300);
  EXPECT_EQ(f.flips, std::vector<bool>{false});
}

TEST(ScrollVisibilityWatcher, StopsFollowingWhenTakenOutOfTheScrolledWindow) {
  ScrollFixture f(0);
  ASSERT_TRUE(f.window.showAndWait());
  f.settle();
  auto v = f.scroller->get_vadjustment();
  // The watcher is managed, so the column's reference may be its last. The extra one keeps it
  // alive through the removal, and the unreference at the end gives it up.
  f.watcher->reference();  // kept past its removal to see what it does on its own
  f.column->remove(*f.watcher);
  EXPECT_EQ(f.watcher->scroller(), nullptr);
  v->set_value(400);
  EXPECT_TRUE(f.flips.empty());
  f.watcher->unreference();
}

// ---- toastsOfNavigator ----

struct NavigatorFixture {
  test::TestWindow window{480, 400};
  OverlayHost* host = Gtk::manage(new OverlayHost());
  router::Navigator navigator;

  NavigatorFixture() {
    resetToastsForTests();
    setPaletteScope(*host, AppPalette::dark());
    host->setView(navigator.view());
    window.setChild(GTK_WIDGET(host->gobj()));
    EXPECT_TRUE(window.showAndWait());
  }
  ~NavigatorFixture() {
    resetToastsForTests();
    // The view belongs to the navigator, a member destroyed before the window. It is taken out of
    // the host first, so the window's teardown does not meet it.
    static_cast<Gtk::Container*>(host)->remove(navigator.view());
  }
};

std::vector<ToastCard*> cardsIn(OverlayHost& host) {
  std::vector<ToastCard*> cards;
  for (auto* child : host.get_children()) {
    if (auto* card = dynamic_cast<ToastCard*>(child)) cards.push_back(card);
  }
  return cards;
}

TEST(ToastsOfNavigator, ShowsTheToastOnTheOverlayTheNavigatorIsShownIn) {
  NavigatorFixture f;
  showToast(toastsOfNavigator(f.navigator), "No active subscription");
  auto cards = cardsIn(*f.host);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]->message(), "No active subscription");
  EXPECT_TRUE(test::pumpUntil([&] { return cards[0]->get_mapped(); }));
}

TEST(ToastsOfNavigator, PrefersTheOverlayTiedToTheNavigatorWhileItLives) {
  NavigatorFixture f;
  // This overlay is never placed in a window, so it can only be found through the explicit tie,
  // whereas f.host is found by looking around the navigator.
  auto* tied = new OverlayHost();
  setNavigatorOverlay(f.navigator, *tied);
  EXPECT_EQ(&toastsOfNavigator(f.navigator).overlay(), tied);
  delete tied;  // the tie is weak: the navigator falls back to the overlay around it
  EXPECT_EQ(&toastsOfNavigator(f.navigator).overlay(), f.host);
}

TEST(ToastsOfNavigator, ANavigatorWithoutAnOverlayIsAProgrammingError) {
  router::Navigator loose;
  // The two lookups differ on failure: navigatorOverlay() answers null, while toastsOfNavigator()
  // throws.
  EXPECT_EQ(navigatorOverlay(loose), nullptr);
  EXPECT_THROW(toastsOfNavigator(loose), std::logic_error);
}

}  // namespace
}  // namespace qv
