#pragma once
// Where the routing menu's Import takes pasted rules on platforms without file choosers: a
// dialog with one multi-line field, prefilled with the clipboard's text. It checks nothing; a
// text that is no rules export is refused by the import with its own message.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "features/routing/editor/editor_texts.h"
#include "platform/async/future.h"
#include "ui/kit/palette_text.h"

namespace qv {

class DialogActionButton;

class PasteRulesDialog : public Gtk::Box {
 public:
  PasteRulesDialog(const RuleInputTexts& texts, const std::string& initialText,
                   std::function<void(std::optional<std::string>)> close);
  Gtk::TextView& field() { return field_; }
  std::string text() const;
  DialogActionButton& importButton() { return *import_; }
  DialogActionButton& cancelButton() { return *cancel_; }
  bool showsHint() const { return hint_.get_visible(); }

 private:
  PaletteLabel title_;
  Gtk::Overlay overlay_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView field_;
  PaletteLabel hint_;
  DialogActionButton* cancel_ = nullptr;
  DialogActionButton* import_ = nullptr;
};

// The clipboard's plain text, "" when it holds none.
async::Future<std::string> pasteImportText(const Gtk::Widget& context);

// The dialog over `context`: the field's whole text (untrimmed) on Import, none on Cancel, a
// dismissal or a text that is blank.
async::Future<std::optional<std::string>> showPasteRulesDialog(const Gtk::Widget& context, std::string initialText);

}  // namespace qv
