#include "features/subscriptions/joining/joining_widgets.h"

namespace qv {

PaletteLabel* wrappedLine(std::string text, PaletteTextStyle style, bool centred) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(centred ? 0.5f : 0.0f);
  label->set_justify(centred ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
  // The natural width must not set the column's: the text wraps at whatever it is given.
  label->set_max_width_chars(1);
  label->set_hexpand(true);
  return label;
}

}  // namespace qv
