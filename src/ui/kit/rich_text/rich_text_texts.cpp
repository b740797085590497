#include "ui/kit/rich_text/rich_text_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const RichTextTexts& richTextTexts(const Gtk::Widget& widget) {
  static const RichTextTexts en{"Reveal hidden text", "Show more", "Collapse quote"};
  static const RichTextTexts ru{"Показать скрытый текст", "Показать полностью", "Свернуть цитату"};
  // Outside every localization scope (a bare test window): the English table.
  const AppL* texts = findAppLOf(widget);
  return texts && texts->isRussian() ? ru : en;
}

}  // namespace qv
