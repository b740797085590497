#pragma once
// The rich text views' own texts in the two interface languages, chosen by the widget's table.

#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

struct RichTextTexts {
  std::string revealHiddenText;  // "Reveal hidden text"
  std::string showMore;          // "Show more"
  std::string collapseQuote;     // "Collapse quote"
};

const RichTextTexts& richTextTexts(const Gtk::Widget& widget);

}  // namespace qv
