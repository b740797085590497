/*
 * Sends synthetic GDK events to a shown GTK window and checks which interaction the watcher
 * records first. The events enter through gtk_main_do_event, so they pass the watcher's own key
 * handler, capture-phase gesture and window event listener instead of calling its methods
 * directly. One test runs a table of step sequences, with a fresh window and watcher for each; the
 * other checks that keys still reach a focused entry and that a stopped watcher records nothing.
 * The window has to be shown before the first event, because delivery needs its GdkWindow.
 */
#include "shell/startup/first_interaction_watcher.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "platform/async/async.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

// Feeds one event through the toolkit as if the display had sent it to the window.
void deliver(GtkWindow* window, GdkEventType type, unsigned changed = 0, unsigned state = 0) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free drops a reference to the event's window, so the event must own one.
  event->any.window = GDK_WINDOW(g_object_ref(gdkWindow));
  event->any.send_event = TRUE;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  switch (type) {
    case GDK_KEY_PRESS:
      event->key.keyval = GDK_KEY_a;
      event->key.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
      break;
    case GDK_BUTTON_PRESS:
      event->button.button = 1;
      event->button.x = 10;
      event->button.y = 10;
      event->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      break;
    case GDK_FOCUS_CHANGE:
      event->focus_change.in = TRUE;
      gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
      break;
    case GDK_WINDOW_STATE:
      event->window_state.changed_mask = GdkWindowState(changed);
      event->window_state.new_window_state = GdkWindowState(state);
      break;
    default: break;
  }
  gtk_main_do_event(event);
  gdk_event_free(event);
  async::runPending();
}

// The bit is set in both masks, which means "maximised just now"; changed without the new state
// would mean leaving it.
void maximize(GtkWindow* w) { deliver(w, GDK_WINDOW_STATE, GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_MAXIMIZED); }

struct Step {
  enum What { key, pointer, focus, maximize, arm } what;
};

TEST(FirstInteractionWatcher, RecordsTheFirstInteractionAndIgnoresWindowEventsUntilArmed) {
  // Real focus changes count as interactions: no other test's pointer or window may move the
  // focus of this one's.
  test::PrivateDisplay display;
  struct Case {
    const char* name;
    std::vector<Step::What> steps;
    std::string kind;  // empty: no interaction
  };
  // Keys and presses skip the armed check, window events do not. With maximize, arm, maximize the
  // first is dropped while armed_ is false and the second is recorded. With pointer, key, arm,
  // focus the kind stays "pointer", since record() returns once kind_ is filled.
  const std::vector<Case> cases{
      {"a key before the watcher is armed counts", {Step::key}, "key"},
      {"a pointer press counts", {Step::pointer}, "pointer"},
      {"a maximise before arming does not count", {Step::maximize}, ""},
      {"focus before arming does not count", {Step::focus}, ""},
      {"a maximise after arming counts", {Step::maximize, Step::arm, Step::maximize}, "maximize"},
      {"focus after arming counts", {Step::arm, Step::focus}, "focus"},
      {"only the first interaction counts", {Step::pointer, Step::key, Step::arm, Step::focus}, "pointer"},
  };
  for (const auto& c : cases) {
    test::TestWindow window;
    ASSERT_TRUE(window.showAndWait()) << c.name;
    async::Completer<void> armedAfter;
    FirstInteractionWatcher watcher(window.window(), armedAfter.future());
    bool taken = false;
    watcher.takeover().onComplete([&](const async::Future<void>& f) { taken = f.hasValue(); });
    watcher.start();
    EXPECT_TRUE(watcher.started());
    for (auto step : c.steps) {
      switch (step) {
        case Step::key: deliver(window.window(), GDK_KEY_PRESS); break;
        case Step::pointer: deliver(window.window(), GDK_BUTTON_PRESS); break;
        case Step::focus: deliver(window.window(), GDK_FOCUS_CHANGE); break;
        case Step::maximize: maximize(window.window()); break;
        case Step::arm:
          armedAfter.complete();
          async::runPending();
          EXPECT_TRUE(watcher.armed()) << c.name;
          break;
      }
    }
    async::runPending();
    EXPECT_EQ(watcher.kind(), c.kind) << c.name;
    // record() sets the kind and completes the takeover together, so one must not appear without
    // the other.
    EXPECT_EQ(taken, !c.kind.empty()) << c.name;
    watcher.stop();
  }
}

TEST(FirstInteractionWatcher, AStoppedWatcherNoLongerListensAndKeysStillReachTheWindow) {
  test::PrivateDisplay display;
  test::TestWindow window;
  auto* entry = gtk_entry_new();
  window.setChild(entry);
  ASSERT_TRUE(window.showAndWait());
  gtk_widget_grab_focus(entry);
  async::Completer<void> armed;
  // Completed up front, so window events count from the start and the maximise at the end is not
  // ignored merely for want of arming.
  armed.complete();
  FirstInteractionWatcher watcher(window.window(), armed.future());
  watcher.start();
  deliver(window.window(), GDK_KEY_PRESS);
  EXPECT_EQ(watcher.kind(), "key");
  // The key went on to the focused entry: the watcher observes, it does not consume.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "a");
  watcher.stop();

  // A second watcher is needed: the first already holds "key" and would ignore later events even
  // while listening.
  FirstInteractionWatcher later(window.window(), armed.future());
  later.start();
  later.stop();
  // One event for the gesture and one for the window listener, as stop() ends each separately.
  deliver(window.window(), GDK_BUTTON_PRESS);
  maximize(window.window());
  EXPECT_EQ(later.kind(), "");
}

}  // namespace
}  // namespace qv
