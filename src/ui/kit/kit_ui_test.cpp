/*
 * Drives the kit's widgets in real GTK windows and checks what they settle to. Tests that need the
 * overlay build a KitWindow, open a toast, dialog or sheet from its page, and turn the main loop
 * until an animation rests or an answer is ready. With reduced motion the animations are skipped,
 * which lets a test check the outcome after a single pass of pending work, while toast timers are
 * driven by a TestClock. The current toast, the haptic handler, the animation scale and the list
 * of open routes are shared by the whole process, so tests reset or restore what they change and
 * close the routes they open.
 */
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "platform/anim/widget_ticker.h"
#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "support/gtk_test.h"
#include "ui/kit/app_palette.h"
#include "support/widget_lookup.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/frames.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/tab_bar.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A real window with the application's overlay and a page inside it.
struct KitWindow {
  // The other members are managed widgets, owned by the containers they are put into, so this
  // window is what keeps the tree alive.
  test::TestWindow window{480, 640};
  OverlayHost* host = Gtk::manage(new OverlayHost());
  ReduceMotionScope* scope = Gtk::manage(new ReduceMotionScope());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));

  explicit KitWindow(bool reduceMotion = false) {
    // Clears what an earlier test may have left in the process-wide state, before any widget here
    // can read it.
    anim::resetAnimationScaleForTests();
    resetToastsForTests();
    // As the root has it: reduced motion around everything, the overlay around the view.
    scope->setReduceMotion(reduceMotion);
    host->setView(*page);
    scope->add(*host);
    setPaletteScope(*scope, AppPalette::light());
    window.setChild(GTK_WIDGET(scope->gobj()));
    EXPECT_TRUE(window.showAndWait());
  }
  // The destructor body runs before the members go, so the toasts are cleared while their overlay
  // still exists.
  ~KitWindow() { resetToastsForTests(); }

  // Lists what floats above the page: everything in the host except the page itself. An empty
  // result means that each toast or dialog has been taken out again.
  std::vector<Gtk::Widget*> overlayChildren() const {
    std::vector<Gtk::Widget*> out;
    for (auto* child : host->get_children()) {
      if (child != page) out.push_back(child);
    }
    return out;
  }
};

// Resting and being at the target are both required, because a spring can cross its target while
// moving. The exact comparison relies on the controller landing on the target value itself.
bool settled(anim::AnimationController& c, double target) { return !c.isAnimating() && c.value() == target; }

// The scope is an ancestor of `inner` but a child of `outer`, so the same calls give zero for one
// and the full time for the other. The chrono types convert by themselves, which is why 280ms can
// be compared with a result in microseconds.
TEST(ReducedMotion, EveryDurationBecomesZeroBeneathTheScope) {
  Gtk::Box outer;
  ReduceMotionScope scope(true);
  Gtk::Label inner;
  outer.add(scope);
  scope.add(inner);
  EXPECT_EQ(motionDuration(inner, 280ms), 0us);
  EXPECT_EQ(motionDuration(outer, 280ms), 280ms);
  EXPECT_EQ(sheetStyleFor(inner).forwardDuration, 0us);
  EXPECT_EQ(sheetStyleFor(inner).reverseDuration, 0us);
  EXPECT_EQ(dialogStyleFor(inner).forwardDuration, 0us);
  EXPECT_EQ(dialogStyleFor(inner).reverseDuration, 0us);
  EXPECT_EQ(dialogStyleFor(outer).forwardDuration, 260ms);
  // Off again: an outer scope (the platform's choice) decides once more.
  ReduceMotionScope platform(true);
  scope.setReduceMotion(false);
  EXPECT_EQ(motionDuration(inner, 120ms), 120ms);
  // A widget has one parent at a time, so the scope must leave `outer` before `platform` can take
  // it.
  outer.Gtk::Container::remove(scope);
  platform.add(scope);
  // The inner scope is off and the result is still zero: switching a scope off does not cancel one
  // further out.
  EXPECT_EQ(motionDuration(inner, 120ms), 0us);
  // This leaves `inner` beneath a scope that is off, so the zero checked next can come only from
  // the animation scale.
  platform.Gtk::Container::remove(scope);
  // The process-wide animation scale at 0 counts as well.
  anim::setAnimationScale(0.0);
  EXPECT_EQ(motionDuration(inner, 350ms), 0us);
  // The scale is process-wide and would otherwise stop the motion in later tests.
  anim::resetAnimationScaleForTests();
}

// The change of current toast is immediate, while the old card's removal takes time. Both moments
// are checked, first without turning the main loop and then after the old entry has left the
// overlay.
TEST(Toasts, ASecondToastReplacesTheFirst) {
  KitWindow w;
  auto first = showToast(toastsOf(*w.page), "First");
  ASSERT_TRUE(first->state);
  ASSERT_TRUE(test::pumpUntil([&] { return settled(first->state->visibility(), 1.0); }));
  // Kept apart from the entry because `state` becomes null once the card is gone. The pointer is
  // used only below, before the main loop turns and the fade can end.
  ToastCard* firstCard = first->state;

  auto second = showToast(toastsOf(*w.page), "Second");
  EXPECT_EQ(currentToastEntry(), second);
  EXPECT_TRUE(firstCard->dismissed());
  // The first fades out while the second springs in; afterwards only the second is left.
  ASSERT_TRUE(test::pumpUntil([&] { return first->overlayEntry == nullptr; }));
  EXPECT_EQ(currentToastEntry(), second);
  auto children = w.overlayChildren();
  ASSERT_EQ(children.size(), 1u);
  // One child being left is not enough; it must be the second toast's widget and not a remnant of
  // the first.
  EXPECT_EQ(children[0], second->overlayEntry);
  ASSERT_TRUE(test::pumpUntil([&] { return settled(second->state->visibility(), 1.0); }));
}

// Records the highest value the spring reaches. The handler is connected before the main loop
// turns, so it sees the frames of the entry from the start.
TEST(Toasts, TheEntrySpringOvershootsThenRests) {
  KitWindow w;
  auto entry = showToast(toastsOf(*w.page), "Saved", {.tone = QuToastTone::success});
  double top = 0.0;
  entry->state->visibility().signalValueChanged().connect(
      [&] { top = std::max(top, entry->state->visibility().value()); });
  ASSERT_TRUE(test::pumpUntil([&] { return settled(entry->state->visibility(), 1.0); }));
  // A plain ease would end at 1.0 without passing it, so a larger value is what shows the spring.
  // The card must still end fully opaque and with no offset.
  EXPECT_GT(top, 1.0);
  EXPECT_DOUBLE_EQ(entry->state->opacity(), 1.0);
  EXPECT_DOUBLE_EQ(entry->state->translationY(), 0.0);
}

// The value is already 1.0 when the card is first mapped, so there is no frame in which it is half
// shown.
TEST(Toasts, WithReducedMotionShownInPlaceAndRemovedWithoutAFade) {
  KitWindow w(true);
  auto entry = showToast(toastsOf(*w.page), "Quiet");
  ASSERT_TRUE(test::pumpUntil([&] { return entry->state && entry->state->get_mapped(); }));
  EXPECT_DOUBLE_EQ(entry->state->visibility().value(), 1.0);
  EXPECT_FALSE(entry->state->visibility().isAnimating());
  entry->state->dismiss();
  test::pumpPending();
  // The entry outlives its card, so it can still be asked. One pass of pending work is enough for
  // the removal because there is no fade to wait for.
  EXPECT_EQ(entry->overlayEntry, nullptr);
  EXPECT_EQ(currentToastEntry(), nullptr);
}

TEST(Toasts, HeldToastOutlivesItsDurationAndReleaseRestartsIt) {
  // Declared before the window, so the clock is in place when the toast starts its timer and is
  // destroyed after everything that uses it.
  async::TestClock clock;
  KitWindow w(true);
  auto entry = showToast(toastsOf(*w.page), "Hold me", {.duration = 4s});
  ToastCard* card = entry->state;
  // The duration is 4 s, so this stops 100 ms short. Pressing then has to stop the timer, or the
  // 10 s that follow would end the toast.
  clock.advance(3900ms);
  EXPECT_FALSE(card->dismissed());
  card->onPointerDown();
  clock.advance(10s);
  EXPECT_FALSE(card->dismissed());
  card->onPointerUp();
  // Release starts a full 4 s again. Had only the remaining 100 ms been resumed, the card would be
  // gone here; the next step brings the total to 4.1 s and ends it.
  clock.advance(3900ms);
  EXPECT_FALSE(card->dismissed());
  // The timer dismisses it; without motion the card goes at once (and with it `card`).
  clock.advance(200ms);
  EXPECT_EQ(entry->overlayEntry, nullptr);
  EXPECT_EQ(entry->state, nullptr);
}

TEST(Toasts, DragsResistDownwardsAndFlicksUpwardsDismiss) {
  // Negative pulls and velocities point up. Either one alone can dismiss, as the last two rows
  // show, and the row at -24 and -400 fixes both limits as exclusive.
  struct Row {
    double pull;
    double velocity;
    bool dismissed;
  } rows[] = {
      {+40.0, 0.0, false},    // pulled down: a quarter, springs back
      {-10.0, 0.0, false},    // a small pull up springs back
      {-24.0, -400.0, false}, // exactly at both limits
      {-30.0, 0.0, true},     // more than 24 px up
      {-10.0, -500.0, true},  // a fast flick up
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pull);
    // A fresh window for each row, because its constructor clears the toast that the row before
    // left on show.
    KitWindow w;
    auto entry = showToast(toastsOf(*w.page), "Drag me");
    ToastCard* card = entry->state;
    ASSERT_TRUE(test::pumpUntil([&] { return settled(card->visibility(), 1.0); }));
    card->onToastDragUpdate(row.pull);
    // Downwards the card follows at a quarter of the pull, so +40 moves it 10. Upwards it follows
    // one to one, so -30 moves it -30.
    EXPECT_DOUBLE_EQ(card->dragOffset().value(), row.pull > 0 ? row.pull * 0.25 : row.pull);
    card->onToastDragEnd(row.velocity);
    EXPECT_EQ(card->dismissed(), row.dismissed);
    // The two outcomes end differently: a dismissed toast leaves the overlay, while a kept one has
    // its drag offset return to exactly 0.
    if (row.dismissed) {
      ASSERT_TRUE(test::pumpUntil([&] { return entry->overlayEntry == nullptr; }));
    } else {
      ASSERT_TRUE(test::pumpUntil([&] { return settled(card->dragOffset(), 0.0); }));
    }
  }
}

TEST(Toasts, ActionRunsOnceAndDismissesAndTheTimerThenDoesNothing) {
  async::TestClock clock;
  KitWindow w(true);
  int pressed = 0;
  auto entry = showToast(toastsOf(*w.page), "Removed",
                         {.action = ToastAction{"Undo", [&] { ++pressed; }}, .duration = 6s});
  ToastCard* card = entry->state;
  ASSERT_NE(card->actionButton(), nullptr);
  card->actionButton()->clicked();
  // The second click comes before the main loop has turned, so the card still exists and must
  // itself ignore it.
  card->actionButton()->clicked();
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(card->dismissed());
  EXPECT_FALSE(card->timerRunning());
  test::pumpPending();
  // Ten seconds is past the toast's 6 s, so a timer that had survived the click would fire now.
  // Neither the action nor the removed entry may be affected by it.
  clock.advance(10s);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(entry->overlayEntry, nullptr);
}

TEST(Toasts, OnlyFailureToastsPulse) {
  KitWindow w(true);
  std::vector<HapticKind> pulses;
  // The handler is shared by the process and captures a local vector by reference, so the previous
  // one must be back before this test returns.
  auto previous = setHapticHandler([&](HapticKind k) { pulses.push_back(k); });
  showToast(toastsOf(*w.page), "a");
  showToast(toastsOf(*w.page), "b", {.tone = QuToastTone::success});
  EXPECT_TRUE(pulses.empty());
  showToast(toastsOf(*w.page), "c", {.tone = QuToastTone::failure});
  // Comparing the whole vector checks the number of pulses as well as the kind.
  EXPECT_EQ(pulses, std::vector<HapticKind>{HapticKind::heavyImpact});
  setHapticHandler(previous);
  test::pumpPending();
}

// A label without a parent has no overlay host above it. The optional lookup reports that quietly,
// while the direct one treats it as a programming error and throws.
TEST(Toasts, NoOverlayMeansNoService) {
  Gtk::Label orphan;
  EXPECT_FALSE(maybeToastsOf(orphan).has_value());
  EXPECT_THROW(toastsOf(orphan), std::logic_error);
}

// Builds a key press that the caller must release with gdk_event_free. Freeing the event drops a
// reference on its window, which is why one is taken here. The window must be realized, since an
// unrealized widget has no GDK window to point to.
GdkEvent* keyEvent(Gtk::Window& window, guint keyval) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  e->key.keyval = keyval;
  e->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  return e;
}

// A press at (x, y) of the widget's window, with the screen position a real press carries.
GdkEvent* pressEvent(Gtk::Widget& widget, double x, double y, GdkEventType type = GDK_BUTTON_PRESS) {
  // The caller frees this with gdk_event_free, and the widget must be realized. For a widget
  // without a GDK window of its own, get_window gives the one it draws on, and x and y count from
  // there.
  GdkEvent* e = gdk_event_new(type);
  e->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  e->button.button = 1;
  e->button.x = x;
  e->button.y = y;
  int originX = 0, originY = 0;
  widget.get_window()->get_origin(originX, originY);
  // The screen position is the GDK window's origin plus the offset in it: a window at 100 with x =
  // 3 gives 103.
  e->button.x_root = originX + x;
  e->button.y_root = originY + y;
  e->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return e;
}

// Routes are listed in the order they were opened, so the last is the topmost. Null means that
// none is open.
ModalRoute* topRoute() { return ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back(); }

TEST(ConfirmDialog, EscapeOutsideClickAndCancelAnswerFalseConfirmAnswersTrue) {
  enum class How { escape, outside, cancel, confirm };
  for (How how : {How::escape, How::outside, How::cancel, How::confirm}) {
    SCOPED_TRACE(static_cast<int>(how));
    KitWindow w;
    auto answer = showConfirmDialog(*w.page, "Leave guest mode?", "Leave", {.destructive = true});
    ModalRoute* route = topRoute();
    ASSERT_NE(route, nullptr);
    // Waits until the dialog is fully open, so each way of closing it is tried from the same
    // state.
    ASSERT_TRUE(test::pumpUntil([&] { return settled(route->animation(), 1.0); }));
    auto* window = dynamic_cast<Gtk::Window*>(w.host->get_toplevel());
    switch (how) {
      case How::escape: {
        GdkEvent* e = keyEvent(*window, GDK_KEY_Escape);
        // Delivers the event directly, without the display's queue, so it has been handled by the
        // time the call returns and can be freed.
        gtk_widget_event(GTK_WIDGET(window->gobj()), e);
        gdk_event_free(e);
        break;
      }
      case How::outside: {
        // The point (3, 3) lies by the route's corner, well away from the dialog's frame, so it
        // falls on the barrier.
        GdkEvent* e = pressEvent(*route, 3, 3);
        gtk_widget_event(GTK_WIDGET(route->gobj()), e);
        gdk_event_free(e);
        break;
      }
      // The buttons are found by widget name, so the lookup does not depend on the interface
      // language.
      case How::cancel: test::findNamedButton(*route, "qv-confirm-cancel")->clicked(); break;
      case How::confirm: test::findNamedButton(*route, "qv-confirm-accept")->clicked(); break;
    }
    ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
    EXPECT_EQ(answer.value(), how == How::confirm);
    // The answer has to arrive with the overlay already empty, so a caller acting on it never
    // finds the old dialog still there.
    EXPECT_TRUE(w.overlayChildren().empty());
  }
}

TEST(ConfirmDialog, APressOnTheDialogItselfDoesNotClose) {
  KitWindow w(true);
  auto answer = showConfirmDialog(*w.page, "Switch to Proxy?", "Switch");
  ModalRoute* route = topRoute();
  // GTK gives a widget a size of 1 by 1 until its first layout, so a larger width shows that the
  // frame has a real position.
  ASSERT_TRUE(test::pumpUntil([&] { return route->frame().get_allocated_width() > 1; }));
  const auto box = route->frame().get_allocation();
  const auto self = route->get_allocation();
  // Allocations are measured in the parent's space, so the route's own origin is taken off to get
  // a point relative to the route. A frame at 90 in a route at 0 gives 94, just inside the frame's
  // edge.
  GdkEvent* e = pressEvent(*route, box.get_x() - self.get_x() + 4, box.get_y() - self.get_y() + 4);
  gtk_widget_event(GTK_WIDGET(route->gobj()), e);
  gdk_event_free(e);
  // Gives a wrongly started close the chance to finish; without it the next check could pass too
  // early.
  test::pumpPending();
  EXPECT_FALSE(answer.isReady());
  test::findNamedButton(*route, "qv-confirm-cancel")->clicked();
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  EXPECT_FALSE(answer.value());
}

// A press that a child with a window of its own leaves unhandled reaches the route in that
// window's coordinates, and a double click brings a second press event: neither is a tap on
// the barrier.
TEST(Dialogs, PressesFromInsideTheDialogNeverCloseIt) {
  KitWindow w(true);
  Gtk::DrawingArea* pad = nullptr;
  std::function<Gtk::Widget*(ModalCloser<int>)> builder = [&pad](ModalCloser<int>) -> Gtk::Widget* {
    pad = Gtk::manage(new Gtk::DrawingArea());
    pad->set_size_request(120, 120);
    pad->add_events(Gdk::BUTTON_PRESS_MASK);
    return pad;
  };
  auto answer = showAppDialog<int>(*w.page, builder);
  ModalRoute* route = topRoute();
  ASSERT_NE(route, nullptr);
  // The pad must be realized as well as the dialog open, because pressEvent reads the pad's GDK
  // window.
  ASSERT_TRUE(test::pumpUntil([&] { return settled(route->animation(), 1.0) && pad->get_realized(); }));
  // The case depends on this: with its own window the pad's (3, 3) is a point inside the dialog,
  // though the same numbers read as route coordinates would be on the barrier.
  ASSERT_TRUE(pad->get_has_window());
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS}) {
    GdkEvent* e = pressEvent(*pad, 3, 3, type);
    gtk_widget_event(GTK_WIDGET(pad->gobj()), e);
    gdk_event_free(e);
    test::pumpPending();
    EXPECT_FALSE(answer.isReady()) << type;
  }
  GdkEvent* twice = pressEvent(*route, 3, 3, GDK_2BUTTON_PRESS);
  gtk_widget_event(GTK_WIDGET(route->gobj()), twice);
  gdk_event_free(twice);
  test::pumpPending();
  EXPECT_FALSE(answer.isReady()) << "the second press of a double click outside: its first press decides";
  route->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  // An empty optional tells a dismissal apart from any number the dialog could have returned.
  EXPECT_EQ(answer.value(), std::nullopt);
}

TEST(ConfirmDialog, CancelFirstAndInRussian) {
  KitWindow w(true);
  // Set on the page before the dialog opens, since the page is the widget from which the dialog
  // takes its language.
  setAppLScope(*w.page, appLRu());
  auto answer = showConfirmDialog(*w.page, "Удалить?", "Удалить", {.cancelAutofocus = true});
  ModalRoute* route = topRoute();
  Gtk::Button* cancel = test::findNamedButton(*route, "qv-confirm-cancel");
  ASSERT_NE(cancel, nullptr);
  // Only the message and the accept label are passed in, so the Russian cancel text has to come
  // from the kit's own table. The cast gives access to the label and the style.
  auto* cancelAction = dynamic_cast<DialogActionButton*>(cancel);
  ASSERT_NE(cancelAction, nullptr);
  EXPECT_EQ(cancelAction->labelText(), "Отмена");
  EXPECT_FALSE(cancelAction->destructive());
  EXPECT_TRUE(cancel->is_focus());
  auto* actions = dynamic_cast<Gtk::Box*>(cancel->get_parent());
  // Being first in the button row is a matter of child order, so it is checked in the container
  // and not by position on screen.
  EXPECT_EQ(actions->get_children().front(), cancel);
  route->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  EXPECT_FALSE(answer.value());
}

// Collects the frame's scale at each step and sorts it by direction. The handler is connected
// before the main loop turns, so the first opening step is included.
TEST(Dialogs, NeverSmallerWhileOpeningNeverLargerWhileClosing) {
  KitWindow w;
  std::function<Gtk::Widget*(ModalCloser<int>)> builder = [](ModalCloser<int>) {
    return Gtk::manage(new Gtk::Label("Scaled"));
  };
  auto result = showAppDialog<int>(*w.page, builder);
  ModalRoute* route = topRoute();
  std::vector<double> opening;
  std::vector<double> closing;
  route->animation().signalValueChanged().connect(
      [&] { (route->closing() ? closing : opening).push_back(route->frame().scale()); });
  ASSERT_TRUE(test::pumpUntil([&] { return settled(route->animation(), 1.0); }));
  route->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return result.isReady(); }));
  EXPECT_FALSE(result.value().has_value());
  ASSERT_FALSE(opening.empty());
  ASSERT_FALSE(closing.empty());
  // The margin of 1e-9 only allows for rounding in the last digits, not for a visible change of
  // size.
  for (double s : opening) EXPECT_GE(s, 1.0 - 1e-9);
  for (double s : closing) EXPECT_LE(s, 1.0 + 1e-9);
  // Without this, a dialog that stayed at 1.0 all the time would pass the loops above. The first
  // step must be truly larger than the final size.
  EXPECT_GT(opening.front(), 1.0);
  EXPECT_LT(closing.back(), 1.0 + 1e-9);
}

// Content wider than the dialog's share of the window gets a width to wrap at; what it adds
// once open is still laid out.
TEST(Dialogs, WideContentThatGrowsOnceOpenIsLaidOutAgain) {
  KitWindow w(true);
  Gtk::Box* column = nullptr;
  std::function<Gtk::Widget*(ModalCloser<int>)> builder = [&](ModalCloser<int>) {
    column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Two hundred letters in one line are far wider than the 480 px window, so the dialog has to
    // limit the width.
    auto* wide = Gtk::manage(new Gtk::Label(std::string(200, 'w')));
    column->pack_start(*wide, Gtk::PACK_SHRINK);
    return column;
  };
  auto result = showAppDialog<int>(*w.page, builder);
  ModalRoute* route = topRoute();
  ASSERT_TRUE(test::pumpUntil([&] { return settled(route->animation(), 1.0) && column->get_allocated_height() > 1; }));
  // Taken once the dialog is at rest, so any later growth comes from the added label alone.
  const int before = column->get_allocated_height();
  auto* added = Gtk::manage(new Gtk::Label("added"));
  column->pack_start(*added, Gtk::PACK_SHRINK);
  added->show();
  // Both heights are checked: the new label has a real size, and the column has grown to hold it
  // instead of keeping its old height.
  EXPECT_TRUE(test::pumpUntil([&] { return added->get_allocated_height() > 1 && column->get_allocated_height() > before; }))
      << "column " << column->get_allocated_height() << ", added " << added->get_allocated_height();
  route->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return result.isReady(); }));
}

TEST(Sheets, AnswerTheirResultAndOpenAtOnceWithReducedMotion) {
  KitWindow w(true);
  ModalCloser<std::string> closer;
  std::function<Gtk::Widget*(ModalCloser<std::string>)> builder = [&](ModalCloser<std::string> close) {
    // The closer is copied out of the builder so that the test can answer after the sheet has been
    // built, as a button inside it would.
    closer = close;
    return Gtk::manage(new Gtk::Label("Sheet body"));
  };
  auto result = showAppSheet<std::string>(*w.page, builder, {.showDragHandle = true});
  ModalRoute* route = topRoute();
  // No main loop turn comes before this check, so the sheet must be fully open as soon as the call
  // returns.
  EXPECT_DOUBLE_EQ(route->animation().value(), 1.0);
  closer(std::string("picked"));
  // Only the first answer counts; a second call must neither change the result nor fail.
  closer(std::string("again"));
  test::pumpPending();
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.value(), std::optional<std::string>("picked"));
}

TEST(Sheets, DraggedFarEnoughDownCloses) {
  KitWindow w(true);
  std::function<Gtk::Widget*(ModalCloser<int>)> builder = [](ModalCloser<int>) {
    auto* l = Gtk::manage(new Gtk::Label("Drag"));
    l->set_size_request(-1, 200);
    return l;
  };
  auto result = showAppSheet<int>(*w.page, builder);
  ModalRoute* route = topRoute();
  // The drag is judged on a laid out sheet, so its frame has to reach the content's 200 px first.
  ASSERT_TRUE(test::pumpUntil([&] { return route->frame().get_allocated_height() >= 200; }));
  // Both drags end with velocity 0, so distance alone decides. Forty pixels is at most a fifth of
  // the frame's height and leaves the sheet open; 150 closes it, and without a value.
  route->onSheetDragUpdate(40);
  route->onSheetDragEnd(0);
  test::pumpPending();
  EXPECT_FALSE(result.isReady());
  route->onSheetDragUpdate(150);
  route->onSheetDragEnd(0);
  ASSERT_TRUE(test::pumpUntil([&] { return result.isReady(); }));
  EXPECT_FALSE(result.value().has_value());
}

TEST(Sheets, AColourOfItsOwnFillsTheSheetInTheSheetsShape) {
  KitWindow w(true);
  applyPaletteCss(AppPalette::light());
  // The alpha is FF, so premultiplying changes nothing and a drawn pixel can be compared with this
  // number directly.
  constexpr Argb kOwn{0xFF2E6BD8u};
  // Content that paints no ground of its own, so the column's shows through.
  Gtk::DrawingArea* body = nullptr;
  std::function<Gtk::Widget*(ModalCloser<int>)> builder = [&](ModalCloser<int>) {
    body = Gtk::manage(new Gtk::DrawingArea());
    body->set_size_request(-1, 160);
    return body;
  };
  auto result = showAppSheet<int>(*w.page, builder, {.backgroundColor = kOwn});
  ASSERT_NE(body, nullptr);
  auto* column = body->get_parent();
  ASSERT_TRUE(column && column->get_style_context()->has_class("qv-sheet"));
  // The size of the image below is read from the allocation, so the layout must be finished first.
  ASSERT_TRUE(test::pumpUntil([&] { return column->get_allocated_height() >= 160; }));

  const int width = column->get_allocated_width();
  const int height = column->get_allocated_height();
  auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  // Draws only the column, into an image of its own size, so (0, 0) is the column's corner and
  // nothing behind it shows through. The temporary context lives until the end of the statement,
  // long enough for the call.
  gtk_widget_draw(GTK_WIDGET(column->gobj()), Cairo::Context::create(image)->cobj());
  // Cairo may hold back drawing; the pixels may be read from memory only after a flush.
  image->flush();
  const auto pixel = [&](int x, int y) {
    // The stride is the length of a row in bytes and may exceed width * 4. ARGB32 stores each
    // pixel as one native 32-bit number with alpha in the top byte, hence the shift by 24 below.
    return *reinterpret_cast<const std::uint32_t*>(image->get_data() + y * image->get_stride() + x * 4);
  };
  // The sheet's own colour inside; the rounded top corner itself stays unpainted; the side is
  // the palette's border.
  EXPECT_EQ(pixel(width / 2, height / 2), kOwn.value);
  EXPECT_EQ(pixel(8, height - 2), kOwn.value);
  EXPECT_EQ(pixel(1, 1) >> 24, 0u) << "the corner is outside the rounding";
  EXPECT_NE(pixel(0, height / 2), kOwn.value) << "the side is the border";
  topRoute()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return result.isReady(); }));
}

TEST(CenteredContentFrame, KeepsTheColumnAtMost720Wide) {
  struct Row {
    int window;
    int childX;
    // Above 720 the spare width is halved for the left side: (1000 - 720) / 2 = 140. At 721 the
    // one spare pixel halves to 0 in whole numbers, and at 600 the child takes the full width.
    int childWidth;
  } rows[] = {{600, 0, 600}, {720, 0, 720}, {721, 0, 720}, {1000, 140, 720}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.window);
    test::TestWindow window(row.window, 300);
    auto* frame = Gtk::manage(new CenteredContentFrame());
    auto* content = Gtk::manage(new Gtk::Label("Content"));
    frame->add(*content);
    window.setChild(GTK_WIDGET(frame->gobj()));
    ASSERT_TRUE(window.showAndWait());
    ASSERT_TRUE(test::pumpUntil([&] { return frame->get_allocated_width() == row.window; }));
    const auto box = frame->childAllocation();
    // Allocations count from the enclosing window, so the frame's own x is taken off to get the
    // child's offset within it.
    EXPECT_EQ(box.get_x() - frame->get_allocation().get_x(), row.childX);
    EXPECT_EQ(box.get_width(), row.childWidth);
  }
}

// A controller on a ticker the test can look at.
struct TickingBox {
  // Declared first and so destroyed last: the controller and its ticker, built on this box, are
  // gone before it.
  TurnsBox box;
  anim::WidgetTicker* ticker = nullptr;
  std::unique_ptr<anim::AnimationController> spin;
  TickingBox() {
    auto t = std::make_unique<anim::WidgetTicker>(box);
    // The address is taken before the ticker moves into the controller, which owns it from then
    // on. The pointer is good only as long as `spin` lives.
    ticker = t.get();
    // Fifteen minutes is far longer than any wait here, so a stopped ticker can only mean a closed
    // gate and not a finished animation.
    spin = std::make_unique<anim::AnimationController>(std::move(t),
                                                        anim::AnimationController::Options{.duration = 900s});
    box.setAnimation(spin.get());
    box.add(*Gtk::manage(new Gtk::Label("spinner")));
  }
};

TEST(WindowTickerGate, AHiddenWindowOrAClosedGateProducesNoFrames) {
  test::TestWindow window(300, 200);
  auto* gate = Gtk::manage(new WindowTickerGate());
  TickingBox spinner;
  gate->add(spinner.box);
  window.setChild(GTK_WIDGET(gate->gobj()));
  ASSERT_TRUE(window.showAndWait());
  spinner.spin->forward();
  // A value above 0 shows that at least one frame has really arrived, so the stop checked next is
  // a change.
  ASSERT_TRUE(test::pumpUntil([&] { return spinner.ticker->isTicking() && spinner.spin->value() > 0.0; }));

  gtk_widget_hide(GTK_WIDGET(window.window()));
  ASSERT_TRUE(test::pumpUntil([&] { return !spinner.ticker->isTicking(); }));
  // Read after the ticking has stopped; pending work is then run, and an exact match shows that no
  // late frame moved the value.
  const double frozen = spinner.spin->value();
  test::pumpPending();
  EXPECT_EQ(spinner.spin->value(), frozen);
  gtk_widget_show(GTK_WIDGET(window.window()));
  ASSERT_TRUE(test::pumpUntil([&] { return spinner.ticker->isTicking(); }));

  gate->setEnabled(false);
  // Closing the gate by hand works at once, so there is no wait here as there is for hiding the
  // window.
  EXPECT_FALSE(spinner.ticker->isTicking());
  EXPECT_TRUE(spinner.spin->isAnimating());  // its state is kept
  gate->setEnabled(true);
  ASSERT_TRUE(test::pumpUntil([&] { return spinner.ticker->isTicking(); }));
}

TEST(TabBar, IndicatorSpringsWithABoundedStretchAndJumpsWhenItMust) {
  KitWindow w;
  std::vector<ShellTab> tabs{{"Home", "home"}, {"Plans", "workspace_premium"}, {"Help", "support_agent"},
                             {"Settings", "settings", true}};
  std::vector<int> taps;
  auto* bar = Gtk::manage(new ShellTabBar(0, [&](int i) { taps.push_back(i); }, tabs));
  w.page->pack_end(*bar, Gtk::PACK_SHRINK);
  bar->show_all();
  // The segment width is measured below, so the bar needs its real layout and not the initial 1
  // px.
  ASSERT_TRUE(test::pumpUntil([&] { return bar->get_allocated_width() > 100 && bar->get_mapped(); }));

  bar->item(2)->clicked();
  // A tap is only reported. The selection stays at 0 until update is called with a new index.
  EXPECT_EQ(taps, std::vector<int>{2});
  EXPECT_EQ(bar->index(), 0);  // the shell decides

  double widest = 0.0;
  bool inside = true;
  // At rest the indicator is one tab wide, so four of these make the whole bar: 120 px in a bar of
  // 480.
  const double segment = bar->indicatorBox().width;
  bar->indicator().signalValueChanged().connect([&] {
    const auto box = bar->indicatorBox();
    const double barWidth = segment * 4;
    // Taken at each step of the spring, because the stretch exists only in motion. The same step
    // checks that neither end leaves the bar.
    widest = std::max(widest, box.width);
    inside = inside && box.left >= 0.0 && box.left + box.width <= barWidth + 1e-9;
  });
  bar->update(3, tabs);
  ASSERT_TRUE(test::pumpUntil([&] { return settled(bar->indicator(), 3.0); }));
  // The lower limit proves that there is a stretch and the upper one caps it: with 120 px tabs the
  // widest box lies above 121.2 and at or below 146.4.
  EXPECT_GT(widest, segment * 1.01);
  EXPECT_LE(widest, segment * 1.22 + 1e-9);
  EXPECT_TRUE(inside);
  EXPECT_TRUE(bar->item(3)->selected());

  // Fewer tabs (guest mode): straight to the new index.
  std::vector<ShellTab> guest{tabs[0], tabs[3]};
  // Settings moves from index 3 to index 1 as the list shrinks. The old position means nothing
  // among two tabs, so the value must be right without a main loop turn.
  bar->update(1, guest);
  EXPECT_DOUBLE_EQ(bar->indicator().value(), 1.0);
  EXPECT_FALSE(bar->indicator().isAnimating());

  // Reduced motion: jumps as well.
  w.scope->setReduceMotion(true);
  bar->update(0, guest);
  EXPECT_DOUBLE_EQ(bar->indicator().value(), 0.0);
  EXPECT_FALSE(bar->indicator().isAnimating());
}

TEST(MotionBoxes, FadeRiseHalfWayIsHalfTransparentAndFourPixelsLower) {
  Gtk::Box holder;
  anim::AnimationController a(holder, {.duration = 1s, .value = 0.5});
  FadeRiseBox box(&a);
  Gtk::Label child("x");
  box.add(child);
  // Opacity equals the value and the offset is 8 px times what is left: 8 * (1 - 0.5) = 4 here,
  // and 8 * (1 - 0.25) = 6 for the second animation.
  EXPECT_DOUBLE_EQ(box.opacity(), 0.5);
  EXPECT_DOUBLE_EQ(box.translationY(), 4.0);
  // setValue takes effect in the box before it returns, so the checks need no main loop. At 0 the
  // child is hidden, and at 1 the box adds no transform.
  a.setValue(0.0);
  EXPECT_FALSE(child.get_child_visible());  // left out of drawing and of the accessibility tree
  a.setValue(1.0);
  EXPECT_TRUE(child.get_child_visible());
  EXPECT_TRUE(box.isIdentity());
  // A new animation is followed from its current value at once.
  anim::AnimationController b(holder, {.duration = 1s, .value = 0.25});
  box.setAnimation(&b);
  EXPECT_DOUBLE_EQ(box.opacity(), 0.25);
  EXPECT_DOUBLE_EQ(box.translationY(), 6.0);
}

TEST(MotionBoxes, AppearOnceFadesOnAShownPageButNotOnAnEnteringOne) {
  KitWindow w;
  auto* shown = Gtk::manage(new AppearOnce());
  shown->add(*Gtk::manage(new Gtk::Label("shown page")));
  w.page->pack_start(*shown, Gtk::PACK_SHRINK);
  shown->show_all();
  ASSERT_TRUE(test::pumpUntil([&] { return shown->started(); }));
  // Still below 1.0 just after the start, which shows that the fade really runs and has not jumped
  // to its end.
  EXPECT_LT(shown->controller().value(), 1.0);
  ASSERT_TRUE(test::pumpUntil([&] { return settled(shown->controller(), 1.0); }));

  auto* pageBox = Gtk::manage(new PageTransitionBox(PageTransitionKind::desktop));
  // Set before the page is shown, so the box inside starts while its page is still on the way in.
  // It must then stand at 1.0 at once, leaving the movement to the page.
  pageBox->setProgress(0.2, 0.0, false);
  auto* entering = Gtk::manage(new AppearOnce());
  entering->add(*Gtk::manage(new Gtk::Label("entering page")));
  pageBox->add(*entering);
  w.page->pack_start(*pageBox, Gtk::PACK_SHRINK);
  pageBox->show_all();
  ASSERT_TRUE(test::pumpUntil([&] { return entering->started(); }));
  EXPECT_DOUBLE_EQ(entering->controller().value(), 1.0);
}

TEST(ActiveBranchStack, ShowsOnlyTheCurrentBranchAndNothingOutOfRange) {
  ActiveBranchStack stack;
  Gtk::Label a("a");
  Gtk::Label b("b");
  stack.addBranch(a);
  stack.addBranch(b);
  stack.setIndex(1);
  EXPECT_EQ(stack.get_visible_child(), &b);
  // There are only two branches, so 5 names neither, and neither may stay visible. The step after
  // it shows that a valid index brings a branch back.
  stack.setIndex(5);
  EXPECT_NE(stack.get_visible_child(), &a);
  EXPECT_NE(stack.get_visible_child(), &b);
  stack.setIndex(0);
  EXPECT_EQ(stack.get_visible_child(), &a);
}

// The two sizes depend on each other: the square's side is the title's height, while the title's
// height depends on the width the square leaves. A title 180 wide and 72 high would fit 260 px
// with a 72 px square and the 8 px gap.
TEST(SquareTrailingLayout, TheSquareMatchesTheFirstChildsFinalHeight) {
  test::TestWindow window(260, 400);
  Gtk::Label first("A long title that wraps onto more lines when it has less room beside the square");
  first.set_line_wrap(true);
  // A high limit on the natural width, so the wrapping comes from the narrow window and not from
  // the label.
  first.set_max_width_chars(60);
  Gtk::Button square("+");
  Gtk::Label below("below");
  auto* layout = Gtk::manage(new SquareTrailingLayout(first, square, below));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*layout, Gtk::PACK_SHRINK);
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());
  ASSERT_TRUE(test::pumpUntil([&] { return square.get_allocated_height() > 1; }));
  EXPECT_EQ(square.get_allocated_height(), first.get_allocated_height());
  EXPECT_EQ(square.get_allocated_width(), square.get_allocated_height());
  EXPECT_EQ(square.get_allocation().get_x(), first.get_allocation().get_x() + first.get_allocated_width() + 8);
  EXPECT_EQ(below.get_allocation().get_y(), first.get_allocation().get_y() + first.get_allocated_height());
  // The lower child is as wide as the title alone, so it does not reach under the square.
  EXPECT_EQ(below.get_allocated_width(), first.get_allocated_width());
  // Must drop the raw children before they go out of scope.
  column->remove(*layout);
}

TEST(ViewportTickerGate, StopsTicksOnlyOnceScrolledWhollyOutOfView) {
  test::TestWindow window(300, 200);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* gate = Gtk::manage(new ViewportTickerGate());
  TickingBox card;
  card.box.set_size_request(-1, 100);
  gate->add(card.box);
  column->pack_start(*gate, Gtk::PACK_SHRINK);
  auto* filler = Gtk::manage(new Gtk::Label("filler"));
  // Makes the content much taller than the 200 px window, so the scroll positions set below are
  // within range and are not cut back.
  filler->set_size_request(-1, 1000);
  column->pack_start(*filler, Gtk::PACK_SHRINK);
  scroller->add(*column);
  window.setChild(GTK_WIDGET(scroller->gobj()));
  ASSERT_TRUE(window.showAndWait());
  card.spin->forward();
  ASSERT_TRUE(test::pumpUntil([&] { return card.ticker->isTicking(); }));
  auto v = scroller->get_vadjustment();
  // With a card 100 px high, scrolling by 60 leaves 40 px in view, so it must keep ticking.
  v->set_value(60);
  // Asks for the check directly, so the answer does not wait for the main loop.
  gate->recheck();
  EXPECT_TRUE(gate->visibleInViewport());
  v->set_value(gate->get_allocated_height());  // its bottom edge touches the view's top
  gate->recheck();
  EXPECT_FALSE(gate->visibleInViewport());
  // Leaving the view stops the ticks at once; after coming back they are waited for, as they may
  // need a turn of the main loop.
  EXPECT_FALSE(card.ticker->isTicking());
  v->set_value(0);
  gate->recheck();
  EXPECT_TRUE(gate->visibleInViewport());
  ASSERT_TRUE(test::pumpUntil([&] { return card.ticker->isTicking(); }));
}

}  // namespace
}  // namespace qv
