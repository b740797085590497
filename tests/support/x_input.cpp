#include "support/x_input.h"

#include <gdk/gdkx.h>

#include <sstream>
#include <vector>

#include "support/gtk_test.h"

namespace qv::test {
namespace {

std::string displayNameOf(GtkWidget* widget) { return gdk_display_get_name(gtk_widget_get_display(widget)); }

int xdotool(GtkWidget* widget, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return runProgram(args, {"DISPLAY=" + displayNameOf(widget)});
}

// The X window of the widget's toplevel, focused the way a window manager would after a
// click on it, so that key presses go there.
bool focusToplevel(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  const auto id = std::to_string(gdk_x11_window_get_xid(window));
  return xdotool(widget, {"windowfocus", "--sync", id}) == 0;
}

// The move to `at`, unless the pointer is there already: xdotool's `mousemove --sync` then
// waits for a motion that never comes and gives up only after ~15 s (every second click on
// the same widget paid that).
std::vector<std::string> pointerMoveTo(GtkWidget* widget, ScreenPoint at) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer) {
    int x = -1;
    int y = -1;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (x == at.x && y == at.y) return {};
  }
  return {"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)};
}

}  // namespace

std::optional<ScreenPoint> screenPointOf(GtkWidget* widget, int x, int y) {
  if (!widget || !gtk_widget_get_realized(widget)) return std::nullopt;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (!toplevel || !gtk_widget_get_realized(toplevel)) return std::nullopt;
  int inTopX = 0;
  int inTopY = 0;
  if (!gtk_widget_translate_coordinates(widget, toplevel, x, y, &inTopX, &inTopY)) return std::nullopt;
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
  return ScreenPoint{originX + inTopX, originY + inTopY};
}

bool clickWidgetAt(GtkWidget* widget, int x, int y, int button) {
  const auto at = screenPointOf(widget, x, y);
  if (!at) return false;
  auto args = pointerMoveTo(widget, *at);
  args.insert(args.end(), {"click", std::to_string(button)});
  return xdotool(widget, args) == 0;
}

bool movePointerTo(GtkWidget* widget, int x, int y) {
  const auto at = screenPointOf(widget, x, y);
  if (!at) return false;
  const auto args = pointerMoveTo(widget, *at);
  return args.empty() || xdotool(widget, args) == 0;
}

bool clickWidget(GtkWidget* widget, int button) {
  if (!widget) return false;
  return clickWidgetAt(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2,
                       button);
}

bool dragWidget(GtkWidget* widget, int dx, int dy) {
  if (!widget) return false;
  const auto from =
      screenPointOf(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2);
  if (!from) return false;
  auto args = pointerMoveTo(widget, *from);
  args.insert(args.end(), {"mousedown", "1"});
  // Several motions, as a hand makes them: gestures need to see the pointer travel.
  constexpr int kSteps = 5;
  for (int i = 1; i <= kSteps; ++i) {
    args.insert(args.end(), {"mousemove", "--sync", std::to_string(from->x + dx * i / kSteps),
                             std::to_string(from->y + dy * i / kSteps)});
  }
  args.insert(args.end(), {"mouseup", "1"});
  return xdotool(widget, args) == 0;
}

bool typeText(GtkWidget* widget, const std::string& text) {
  if (!widget || !focusToplevel(widget)) return false;
  return xdotool(widget, {"type", "--delay", "10", "--", text}) == 0;
}

bool pressKeys(GtkWidget* widget, const std::string& keys) {
  if (!widget || !focusToplevel(widget)) return false;
  std::vector<std::string> args{"key", "--delay", "10", "--"};
  std::istringstream words(keys);
  for (std::string k; words >> k;) args.push_back(k);
  return xdotool(widget, args) == 0;
}

}  // namespace qv::test
