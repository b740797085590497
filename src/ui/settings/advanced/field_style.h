#pragma once
// The look every free-text input of the settings shares: 13.5 px text in textPrimary, the hint
// in textMuted, dense, 10 x 8 inner padding, outlined with radius 14 and a 1 px border line
// (danger while the field holds a refused text). The look is the theme sheet's "qv-field" and
// "qv-field-error" classes, so the colours follow the applied palette, also across a theme change.
//
//   fieldDecoration(entry);                 // once, after the entry is made
//   setFieldError(entry, !valid);           // the error outline on and off

#include <gtkmm/entry.h>

#include "ui/kit/palette_text.h"

namespace qv {

// The text style of a settings input (for the labels that stand in for its text).
PaletteTextStyle fieldTextStyle();

// Gives the entry the shared input look.
void fieldDecoration(Gtk::Entry& entry);
void setFieldError(Gtk::Entry& entry, bool error);
bool fieldShowsError(const Gtk::Entry& entry);

}  // namespace qv
