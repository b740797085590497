#pragma once
// The kit's own few texts in the two interface languages, chosen by the widget's text table.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

class AppL;

// The widget's text table; the English one outside every localization scope.
const AppL& kitAppL(const Gtk::Widget& widget);

struct KitTexts {
  std::string_view cancel;          // "Cancel"
  std::string_view linkOpenFailed;  // the toast of a link that could not be opened and was copied instead
  // The status views.
  std::string_view retry, checkConnection, didNotLoad, showMore;
  std::string_view copy;  // the copy button's default tooltip
  // The credential row: its reveal button's tooltips and the toast of a copy.
  std::string_view showPassword, hidePassword, copied;
  std::string_view back;  // the back arrow's tooltip on a pushed page
};

extern const Bilingual<KitTexts> kitTexts;

// The table of the widget's language (English outside every scope).
const KitTexts& kitTextsOf(const Gtk::Widget& widget);

}  // namespace qv
