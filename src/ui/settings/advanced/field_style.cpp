/*
 * Switches style classes on an entry and keeps no state of its own: the error class on the widget
 * is itself the flag that fieldShowsError reads back.
 */
#include "ui/settings/advanced/field_style.h"

#include <gtkmm/stylecontext.h>

namespace qv {

namespace {

// Both names must match the theme sheet's selectors, or the styling silently disappears.
constexpr const char* kFieldClass = "qv-field";
constexpr const char* kErrorClass = "qv-field-error";

}  // namespace

PaletteTextStyle fieldTextStyle() { return {.size = 13.5, .colour = &AppPalette::textPrimary}; }

void fieldDecoration(Gtk::Entry& entry) {
  entry.get_style_context()->add_class(kFieldClass);
  entry.set_has_frame(true);
}

void setFieldError(Gtk::Entry& entry, bool error) {
  auto style = entry.get_style_context();
  if (error)
    style->add_class(kErrorClass);
  else
    style->remove_class(kErrorClass);
}

bool fieldShowsError(const Gtk::Entry& entry) { return entry.get_style_context()->has_class(kErrorClass); }

}  // namespace qv
