#include "ui/kit/rich_text/rich_text_texts.h"

#include "shell/l10n/bilingual.h"
#include "ui/kit/kit_texts.h"

namespace qv {

const RichTextTexts& richTextTexts(const Gtk::Widget& widget) {
  static const Bilingual<RichTextTexts> texts{
      .en = {"Reveal hidden text", "Show more", "Collapse quote"},
      .ru = {"Показать скрытый текст", "Показать полностью", "Свернуть цитату"},
  };
  // Outside every localization scope (a bare test window): the English table.
  return texts.pick(kitAppL(widget));
}

}  // namespace qv
