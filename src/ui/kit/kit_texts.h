#pragma once
// The kit's own few texts in the two interface languages, chosen by the widget's text table.

#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

class AppL;

// The widget's text table; the English one outside every localization scope.
const AppL& kitAppL(const Gtk::Widget& widget);

// "Cancel" / "Отмена".
std::string kitCancelText(const Gtk::Widget& widget);
// The failure toast of a link that could not be opened and was copied instead.
std::string kitLinkOpenFailedText(const Gtk::Widget& widget);

// The status views' texts.
std::string kitRetryText(const Gtk::Widget& widget);            // "Retry"
std::string kitCheckConnectionText(const Gtk::Widget& widget);  // "Check connection"
std::string kitDidNotLoadText(const Gtk::Widget& widget);       // "Didn't load"
std::string kitShowMoreText(const Gtk::Widget& widget);         // "Show more"
// The copy button's default tooltip: "Copy" / "Скопировать".
std::string kitCopyText(const Gtk::Widget& widget);
// The credential row's texts: "Show password", "Hide password" and the "Copied" toast.
std::string kitShowPasswordText(const Gtk::Widget& widget);
std::string kitHidePasswordText(const Gtk::Widget& widget);
std::string kitCopiedText(const Gtk::Widget& widget);

}  // namespace qv
