// The status, empty and loading views in real windows: error views under a connection gate,
// the retry gate's identity rule, the end of a paged list, a real drag for pull-to-refresh
// with a recording haptic handler, and the splash page on the virtual clock.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/test_clock.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/connection_gate.h"
#include "ui/kit/fonts.h"
#include "ui/kit/frames.h"
#include "ui/kit/haptics.h"
#include "ui/kit/status_views.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The gate the application root holds, switched by hand.
class TestGate : public ConnectionGate {
 public:
  // Counts runs of the action that connect(true) installs, so a test can tell that the click on a
  // check button reached the gate.
  int checks = 0;
  // Having an action is what counts as connected here: true installs one and false clears it with
  // nullopt. A gate starts without one, so the tests begin in the unconnected state.
  void connect(bool up) {
    if (up) {
      setAction([this] { ++checks; });
    } else {
      setAction(std::nullopt);
    }
  }
};

// Each call makes a fresh exception object. Two results carry the same text and kind but compare
// unequal as exception_ptr, which the RetryGate test depends on.
std::exception_ptr networkError() {
  return std::make_exception_ptr(ApiNetworkException("no route", ApiErrorKind::noConnection));
}

// A window whose child is the gate, with a column inside it, so every widget added here has a
// ConnectionGate and a light palette above it. The window is declared first because the
// constructor body hangs the other two in it.
struct Page {
  test::TestWindow window{480, 900};
  TestGate* gate = Gtk::manage(new TestGate());
  Gtk::Box* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  Page() {
    setPaletteScope(*gate, AppPalette::light());
    gate->add(*column);
    window.setChild(GTK_WIDGET(gate->gobj()));
  }
  // Hands back the widget with its own type so a test can add and keep it in one expression. It
  // does not show the widget: one added after the window is up needs its own show_all(), as the
  // panel in the RetryGate test does.
  template <class W>
  W& add(W* widget) {
    column->pack_start(*widget, Gtk::PACK_SHRINK);
    return *widget;
  }
};

// The widget's rectangle measured from the top left corner of another widget, since
// get_allocation() alone counts from the enclosing GDK window. Both must be realized in the same
// window; otherwise the translation fails and x and y stay 0.
Gtk::Allocation allocationIn(Gtk::Widget& widget, Gtk::Widget& in) {
  int x = 0, y = 0;
  widget.translate_coordinates(in, 0, 0, x, y);
  auto a = widget.get_allocation();
  return Gtk::Allocation(x, y, a.get_width(), a.get_height());
}

// The table runs from specific kinds to the fallback: an unknown exception type and a null
// exception_ptr both give the bug icon, so a missing error must not be dereferenced on the way.
TEST(ErrorRetryView, TheIconFollowsTheErrorsKind) {
  struct Case {
    std::exception_ptr error;
    const char* icon;
  } cases[] = {
      {networkError(), "cloud_off"},
      {std::make_exception_ptr(ApiServerException("down", 503)), "error_outline"},
      {std::make_exception_ptr(ApiUnauthorizedException("who")), "lock"},
      {std::make_exception_ptr(ApiClientException("bad", 422)), "warning_amber"},
      {std::make_exception_ptr(OAuthPortBusyException("busy", 8765)), "warning_amber"},
      {std::make_exception_ptr(std::runtime_error("oops")), "bug_report"},
      {std::exception_ptr(), "bug_report"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorIconName(c.error), c.icon);
  // Without a message of its own it says what the error's text table says.
  Page page;
  // The empty options leave out the retry callback, and the view must then offer no retry button
  // at all.
  auto& view = page.add(Gtk::manage(new ErrorRetryView(std::make_exception_ptr(std::runtime_error("x")), {})));
  ASSERT_TRUE(page.window.showAndWait());
  EXPECT_EQ(view.message(), "Something went wrong. Please try again.");
  EXPECT_EQ(view.retryButton(), nullptr);
}

// Three views share one gate: a network error with a retry, one without, and a server error.
// Switching the gate must add the check button to the first two and leave the third alone.
TEST(ErrorRetryView, CheckConnectionOnlyForNetworkFailuresWhileConnectedAndSpacedByTheRetryButton) {
  Page page;
  int retries = 0;
  auto& withRetry = page.add(Gtk::manage(new ErrorRetryView(networkError(), {.retry = [&] { ++retries; }})));
  auto& without = page.add(Gtk::manage(new ErrorRetryView(networkError(), {})));
  auto& server = page.add(
      Gtk::manage(new ErrorRetryView(std::make_exception_ptr(ApiServerException("down", 503)), {.retry = [] {}})));
  ASSERT_TRUE(page.window.showAndWait());
  EXPECT_EQ(withRetry.checkConnectionButton(), nullptr);
  EXPECT_EQ(without.checkConnectionButton(), nullptr);
  ASSERT_NE(withRetry.retryButton(), nullptr);
  EXPECT_EQ(withRetry.retryButton()->get_label(), "Retry");

  page.gate->connect(true);
  // Asked straight after connect(), with no pumping between, so the views have to follow the gate
  // at once and not on a later turn of the main loop.
  ASSERT_NE(withRetry.checkConnectionButton(), nullptr);
  ASSERT_NE(without.checkConnectionButton(), nullptr);
  EXPECT_EQ(server.checkConnectionButton(), nullptr);
  EXPECT_EQ(withRetry.checkConnectionButton()->get_label(), "Check connection");
  // The new buttons have no position until a layout pass has run, so the distances below are
  // measured after the next frame.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(page.window.window())));
  const auto retry = allocationIn(*withRetry.retryButton(), withRetry);
  const auto check = allocationIn(*withRetry.checkConnectionButton(), withRetry);
  // The gap runs from the lower edge of one button to the upper edge of the next: a retry button
  // at y 100 and 36 high needs the check button at y 140.
  EXPECT_EQ(check.get_y() - (retry.get_y() + retry.get_height()), 4);
  // Without a retry button: 16 px under the message (the label above it).
  auto children = without.get_children();
  // The message is read as the child at index 1, so this guards the index and fails the test if
  // the view has fewer parts than expected.
  ASSERT_GE(children.size(), 3u);
  const auto message = allocationIn(*children[1], without);
  const auto lone = allocationIn(*without.checkConnectionButton(), without);
  EXPECT_EQ(lone.get_y() - (message.get_y() + message.get_height()), 16);
  withRetry.checkConnectionButton()->clicked();
  EXPECT_EQ(page.gate->checks, 1);
  withRetry.retryButton()->clicked();
  EXPECT_EQ(retries, 1);

  // The button goes away again on disconnecting. That is why the tests ask for it anew each time
  // and keep no pointer to it.
  page.gate->connect(false);
  EXPECT_EQ(withRetry.checkConnectionButton(), nullptr);
}

// The gate calls its builder with the flag for the form wanted and with the retry function to wire
// up. A click moves it to the retrying form, and only another error object moves it back.
TEST(RetryGate, TheRetryingFormLastsUntilANewErrorObjectArrives) {
  Page page;
  int retries = 0;
  std::vector<bool> built;
  auto first = networkError();
  auto& gate = page.add(Gtk::manage(new RetryGate(first, [&] { ++retries; },
                                                  [&](bool retrying, std::function<void()> retry) -> Gtk::Widget* {
                                                    // One entry for each run of the builder, so
                                                    // built.back() is the form made last.
                                                    built.push_back(retrying);
                                                    auto* b = new Gtk::Button(retrying ? "…" : "Retry");
                                                    b->signal_clicked().connect(retry);
                                                    return b;
                                                  })));
  ASSERT_TRUE(page.window.showAndWait());
  EXPECT_FALSE(gate.retrying());
  auto* button = dynamic_cast<Gtk::Button*>(gate.get_children().at(0));
  ASSERT_NE(button, nullptr);
  button->clicked();
  // The callback is waited for, so the test does not require it to have run by the time clicked()
  // returns.
  ASSERT_TRUE(test::pumpUntil([&] { return retries == 1; }));
  EXPECT_TRUE(gate.retrying());
  EXPECT_TRUE(built.back());
  // The owner rebuilds with the same error object: still retrying.
  gate.update(first, [&] { ++retries; });
  // Holds whether update() builds the child again or leaves it in place; what matters is that the
  // last form built is the retrying one.
  EXPECT_TRUE(built.back());
  // An equal but different error object: the plain form with its button again.
  gate.update(networkError(), [&] { ++retries; });
  // The new error has the same message and kind as the first, so this fails if the gate compares
  // contents and not the object itself.
  EXPECT_FALSE(built.back());
  EXPECT_FALSE(gate.retrying());

  // The panel of an asynchronous value: no button and a ring while retrying.
  auto error = networkError();
  auto& panel = page.add(Gtk::manage(new AsyncErrorPanel(error, [&] { ++retries; })));
  panel.show_all();
  // Before a retry the panel's child is the error view itself; afterwards it is a box with the
  // error view first and the ring second. The children are therefore looked up again after the
  // click.
  auto* view = dynamic_cast<ErrorRetryView*>(panel.get_children().at(0));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->retryButton(), nullptr);
  view->retryButton()->clicked();
  // The total is 2 because the first button was clicked once and the two update() calls passed
  // callbacks without running them.
  ASSERT_TRUE(test::pumpUntil([&] { return retries == 2; }));
  auto* column = dynamic_cast<Gtk::Box*>(panel.get_children().at(0));
  ASSERT_NE(column, nullptr);
  auto* inner = dynamic_cast<ErrorRetryView*>(column->get_children().at(0));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->retryButton(), nullptr);
  auto* ring = dynamic_cast<Spinner*>(column->get_children().at(1));
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->size(), 24);
  EXPECT_EQ(ring->strokeWidth(), 2.5);
}

// One button is led through all the looks in turn, so each update() also has to clear away what
// the previous look left behind. The flags stand in the order end reached, loading, failed.
TEST(ShowMoreButton, EndFailedLoadingAndReadyInThatOrder) {
  Page page;
  int loads = 0;
  auto& more = page.add(Gtk::manage(new ShowMoreButton(PagedListFlags{}, [&] { ++loads; })));
  ASSERT_TRUE(page.window.showAndWait());
  struct Case {
    PagedListFlags state;
    ShowMoreButton::Look look;
  } cases[] = {
      {{true, false, true}, ShowMoreButton::Look::nothing},  // the end hides even a failure
      {{true, true, false}, ShowMoreButton::Look::nothing},
      {{false, false, true}, ShowMoreButton::Look::failed},  // failed while not loading
      {{false, true, true}, ShowMoreButton::Look::failed},
      {{false, true, false}, ShowMoreButton::Look::loading},
      {{false, false, false}, ShowMoreButton::Look::ready},
  };
  for (const auto& c : cases) {
    more.update(c.state);
    EXPECT_EQ(more.look(), c.look);
    switch (c.look) {
      case ShowMoreButton::Look::nothing:
        EXPECT_TRUE(more.get_children().empty());
        break;
      case ShowMoreButton::Look::failed:
        ASSERT_NE(more.inlineError(), nullptr);
        // A failed page is retried through the inline error's own button, which must call the same
        // load function as the ready button.
        more.inlineError()->retryButton().clicked();
        break;
      case ShowMoreButton::Look::loading:
        ASSERT_NE(more.button(), nullptr);
        EXPECT_FALSE(more.button()->get_sensitive());
        break;
      case ShowMoreButton::Look::ready:
        ASSERT_NE(more.button(), nullptr);
        EXPECT_EQ(more.button()->get_label(), "Show more");
        more.button()->clicked();
        break;
    }
  }
  // Two failed cases and one ready case click a button, 2 + 1 = 3. The looks for the end and for
  // loading add nothing.
  EXPECT_EQ(loads, 3);
  // Any state type with the three flags will do.
  struct Paged {
    std::vector<int> items;
    int nextOffset = 20;
    bool reachedEnd = false, loadingMore = true, loadMoreFailed = false;
  };
  // The other members of Paged are ignored. With loadingMore true and the other two flags false,
  // it must look like the loading row of the table.
  more.update(Paged{});
  EXPECT_EQ(more.look(), ShowMoreButton::Look::loading);
}

// The label decides whether there is a button and the action decides whether it can be pressed: no
// label gives none, a label alone gives an insensitive one, and both give a live one.
TEST(EmptyStateView, AnActionLabelWithoutAnActionGivesADisabledButton) {
  Page page;
  int taps = 0;
  auto& bare = page.add(Gtk::manage(new EmptyStateView("inbox", "Nothing here", {})));
  auto& idle = page.add(Gtk::manage(new EmptyStateView("inbox", "Nothing here", {.actionLabel = "Add"})));
  auto& live = page.add(Gtk::manage(
      new EmptyStateView("inbox", "Nothing here", {.actionLabel = "Add", .action = [&] { ++taps; }, .compact = true})));
  ASSERT_TRUE(page.window.showAndWait());
  EXPECT_EQ(bare.actionButton(), nullptr);
  ASSERT_NE(idle.actionButton(), nullptr);
  EXPECT_FALSE(idle.actionButton()->get_sensitive());
  ASSERT_NE(live.actionButton(), nullptr);
  EXPECT_TRUE(live.actionButton()->get_sensitive());
  live.actionButton()->clicked();
  EXPECT_EQ(taps, 1);
}

// Pointer input goes through the display, so the steps depend on events being delivered. The
// refresh stays open until the test completes its future, which lets the state in between be
// checked without a race.
TEST(RefreshIndicatorFrame, ARealDragFromTheTopPulsesOnceAndKeepsTheIndicatorUntilTheRefreshCompletes) {
  test::PrivateDisplay display;
  std::vector<HapticKind> pulses;
  // The handler writes to the local vector, so the previous handler is kept here and put back
  // after the window has closed.
  auto previous = setHapticHandler([&](HapticKind k) { pulses.push_back(k); });
  {
    test::TestWindow window{480, 600};
    auto* list = Gtk::manage(new Gtk::ScrolledWindow());
    auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    // Forty rows of at least 40 px make 1600 px in a window of 600, so the list can really scroll,
    // as the last part of the test needs.
    for (int i = 0; i < 40; ++i) {
      auto* row = Gtk::manage(new Gtk::Label(fmt::format("Row {}", i)));
      row->set_size_request(-1, 40);
      rows->pack_start(*row, Gtk::PACK_SHRINK);
    }
    list->add(*rows);
    // Held outside the callback so the test chooses when the refresh ends. Every refresh puts a
    // new completer here.
    std::unique_ptr<async::Completer<void>> pending;
    auto* frame = Gtk::manage(new RefreshIndicatorFrame(
        [&] {
          pending = std::make_unique<async::Completer<void>>();
          return pending->future();
        },
        *list));
    setPaletteScope(*frame, AppPalette::light());
    window.setChild(GTK_WIDGET(frame->gobj()));
    ASSERT_TRUE(window.showAndWait());

    // The list still stands at its top, which is what turns this downward drag into a pull and not
    // a scroll.
    ASSERT_TRUE(test::dragWidget(*list, 0, 150));
    ASSERT_TRUE(test::pumpUntil([&] { return frame->refreshing(); }));
    EXPECT_EQ(pulses, (std::vector<HapticKind>{HapticKind::mediumImpact}));
    EXPECT_EQ(frame->refreshes(), 1);
    EXPECT_DOUBLE_EQ(frame->indicatorOffset(), RefreshIndicatorFrame::kIndicatorRest);
    // A second pull while refreshing starts nothing.
    ASSERT_TRUE(test::dragWidget(*list, 0, 150));
    // An absence is being checked, so there is no condition to wait for. The drag's events must
    // all have been handled first, or the count would be read too early and pass for nothing.
    test::settleDisplay(display.display());
    test::pumpPending();
    EXPECT_EQ(frame->refreshes(), 1);
    EXPECT_TRUE(frame->refreshing());
    ASSERT_TRUE(pending);
    pending->complete();
    ASSERT_TRUE(test::pumpUntil([&] { return !frame->refreshing(); }));
    EXPECT_DOUBLE_EQ(frame->indicatorOffset(), 0);

    // Not from the top edge: scrolled down first, a drag only scrolls.
    list->get_vadjustment()->set_value(200);
    ASSERT_TRUE(test::dragWidget(*list, 0, 150));
    test::settleDisplay(display.display());
    test::pumpPending();
    EXPECT_EQ(frame->refreshes(), 1);
    // The count covers the whole test: one pulse for the first pull, and none for the pull during
    // the refresh or for this scroll.
    EXPECT_EQ(pulses.size(), 1u);
  }
  setHapticHandler(previous);
  test::pumpPending();
}

TEST(SplashScreen, TheRingFadesInAfterTwoSecondsAndNeverWhenLeftSooner) {
  // Made before both splash screens so that their two-second wait runs on virtual time and can be
  // stepped to the millisecond.
  async::TestClock clock;
  {
    test::TestWindow window{480, 900};
    auto* mark = Gtk::manage(new Gtk::Label("mark"));
    auto* splash = Gtk::manage(new SplashScreen(mark));
    setPaletteScope(*splash, AppPalette::light());
    window.setChild(GTK_WIDGET(splash->gobj()));
    ASSERT_TRUE(window.showAndWait());
    // One millisecond short of the limit, and the next step lands on 2000 exactly, so the pair
    // pins the delay from both sides.
    clock.advance(1999ms);
    EXPECT_FALSE(splash->showSpinner());
    EXPECT_FALSE(splash->spinner().get_mapped());
    EXPECT_FALSE(splash->spinner().spinning());
    clock.advance(1ms);
    EXPECT_TRUE(splash->showSpinner());
    // The ring is due at once, but its fade takes time, so the main loop is pumped until full
    // opacity is reached.
    ASSERT_TRUE(test::pumpUntil([&] { return splash->spinnerOpacity() >= 1.0; }));
    EXPECT_TRUE(splash->spinner().spinning());
    // The ring sits 82 px below the centre.
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(splash->gobj())));
    int x = 0, y = 0;
    splash->spinner().translate_coordinates(*splash, 0, 0, x, y);
    // y is the ring's upper edge, and adding 10 reaches its centre, as for a ring 20 px high. In a
    // splash 900 px high the centre belongs at 450 + 82 = 532, so y is 522.
    EXPECT_EQ(y + 10, splash->get_allocated_height() / 2 + 82);
  }
  {
    test::TestWindow window{480, 900};
    auto* splash = Gtk::manage(new SplashScreen(Gtk::manage(new Gtk::Label("mark"))));
    window.setChild(GTK_WIDGET(splash->gobj()));
    ASSERT_TRUE(window.showAndWait());
    // Half of the two-second wait, so the splash is taken away while its timer is still running.
    clock.advance(1s);
    window.setChild(nullptr);  // the router moved on
    // Six seconds in all, well past the moment the ring was due. Anything still aimed at the
    // removed splash would run here, and no timer may be left afterwards.
    clock.advance(5s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
}

}  // namespace
}  // namespace qv
