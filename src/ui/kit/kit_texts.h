#pragma once
// The kit's own few texts in the two interface languages, chosen by the widget's text table.

#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

// "Cancel" / "Отмена".
std::string kitCancelText(const Gtk::Widget& widget);
// The failure toast of a link that could not be opened and was copied instead.
std::string kitLinkOpenFailedText(const Gtk::Widget& widget);

}  // namespace qv
