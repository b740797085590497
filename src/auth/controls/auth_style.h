#pragma once
// The structural style of the sign-in controls (no colours: those come from the palette when
// drawn), installed once per screen above the theme's sheet.

namespace Gtk {
class Widget;
}

namespace qv {

// Classes: "qv-auth-plain" (a button that draws nothing of its own), "qv-auth-entry" (an entry
// without frame inside a drawn outline).
void ensureAuthControlStyles(const Gtk::Widget& widget);

}  // namespace qv
