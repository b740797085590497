#pragma once
// Real pointer and keyboard input through the X server of a widget's display, made by xdotool,
// so that a screen test clicks, drags and types as a person would and GTK's own event handling
// runs. The pointer and the keyboard focus belong to the server and are shared by all of its
// clients: use these on a display of the test's own (PrivateDisplay, or an XvfbServer opened
// with gdk_display_open), never on the shared test display.
//
//   test::PrivateDisplay display;
//   test::TestWindow window;  ...  window.showAndWait();
//   ASSERT_TRUE(test::clickWidget(card.toggle()));
//   ASSERT_TRUE(test::pumpUntil([&] { return card.toggle().get_active(); }));
//
// Each call returns once the X server has the input (xdotool's --sync for pointer moves); the
// events reach GTK through the main loop, so wait for their effect with pumpUntil.

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <optional>
#include <string>

namespace qv::test {

// Where the point (x, y) of the widget's allocation is on its screen; none when the widget
// is not realized or not inside a realized toplevel.
struct ScreenPoint {
  int x = 0;
  int y = 0;
};
std::optional<ScreenPoint> screenPointOf(GtkWidget* widget, int x, int y);

// Moves the pointer to (x, y) of the widget's allocation.
bool movePointerTo(GtkWidget* widget, int x, int y);
// A button click (1 left, 2 middle, 3 right) at the centre of the widget, or at (x, y) of it.
bool clickWidget(GtkWidget* widget, int button = 1);
bool clickWidgetAt(GtkWidget* widget, int x, int y, int button = 1);
// Presses the left button at the widget's centre, moves by (dx, dy) in a few steps and lets go.
bool dragWidget(GtkWidget* widget, int dx, int dy);
// Gives the widget's toplevel the keyboard focus, then types the text (UTF-8) key by key.
bool typeText(GtkWidget* widget, const std::string& text);
// Gives the widget's toplevel the keyboard focus, then presses keys as xdotool names them:
// "Return", "ctrl+c", "Tab shift+Tab" (several, separated by spaces).
bool pressKeys(GtkWidget* widget, const std::string& keys);

inline bool clickWidget(Gtk::Widget& widget, int button = 1) { return clickWidget(widget.gobj(), button); }
inline bool clickWidgetAt(Gtk::Widget& widget, int x, int y, int button = 1) {
  return clickWidgetAt(widget.gobj(), x, y, button);
}
// The nth of a run of clicks on one widget, each a few pixels from the last: a pointer already
// in place never reports the move that xdotool's --sync waits for.
inline bool clickNearCentre(Gtk::Widget& widget, int nth) {
  return clickWidgetAt(widget, widget.get_allocated_width() / 2 + 3 * nth, widget.get_allocated_height() / 2);
}
inline bool dragWidget(Gtk::Widget& widget, int dx, int dy) { return dragWidget(widget.gobj(), dx, dy); }
inline bool typeText(Gtk::Widget& widget, const std::string& text) { return typeText(widget.gobj(), text); }
inline bool pressKeys(Gtk::Widget& widget, const std::string& keys) { return pressKeys(widget.gobj(), keys); }

}  // namespace qv::test
