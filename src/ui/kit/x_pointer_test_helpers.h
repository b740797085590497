#pragma once
// The kit's display tests drive the pointer through xdotool against the widget's own display:
// a press or a release without the other half, and a move to a point of a widget.

#include <fmt/format.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

#include "support/x_input.h"

namespace qv::test {

inline bool xdo(Gtk::Widget& on, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return runProgram(args, {fmt::format("DISPLAY={}", gdk_display_get_name(on.get_display()->gobj()))}) == 0;
}

inline bool moveTo(Gtk::Widget& widget, int x, int y) { return movePointerTo(widget.gobj(), x, y); }

}  // namespace qv::test
