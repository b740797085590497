#include "ui/kit/rich_text/rich_text_texts.h"

#include <stdexcept>

#include "shell/l10n/app_l.h"

namespace qv {

const RichTextTexts& richTextTexts(const Gtk::Widget& widget) {
  static const RichTextTexts en{"Reveal hidden text", "Show more", "Collapse quote"};
  static const RichTextTexts ru{"Показать скрытый текст", "Показать полностью", "Свернуть цитату"};
  try {
    return appLOf(widget).isRussian() ? ru : en;
  } catch (const std::logic_error&) {
    // Outside every localization scope (a bare test window): the English table.
    return en;
  }
}

}  // namespace qv
