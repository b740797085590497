#pragma once
// The settings text input that reports only committed, valid, changed and trimmed texts: it
// commits on Enter and when it loses the focus, never per keystroke. A refused text stays
// with its error until corrected; while typing, a shown error goes as soon as the text is
// valid, and a new one appears only at the next commit.
//
//   auto* field = Gtk::manage(new LabeledTextField({.value = tweaks.fragmentLength, .label = "Length",
//       .validator = isValidLengthRange, .errorText = t.rangeError, .hint = "100-200", .width = 130,
//       .onChanged = [this](const std::string& text) { setFragmentLength(text); }}));
//   field->setValue(newTweaks.fragmentLength);   // on a rebuild

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include "ui/kit/palette_text.h"

namespace qv {

struct LabeledTextFieldOptions {
  std::string value;
  std::function<void(const std::string&)> onChanged;
  std::optional<std::string> label;
  std::function<bool(std::string_view)> validator;  // none: every text is valid
  std::string errorText;
  std::string hint;
  std::optional<int> width;  // full width when none
  Gtk::InputPurpose keyboard = Gtk::INPUT_PURPOSE_FREE_FORM;
  bool digitsOnly = false;
};

class LabeledTextField : public Gtk::Box {
 public:
  explicit LabeledTextField(LabeledTextFieldOptions options);

  // A rebuild's value: taken only when it differs from the previous value and from the last
  // reported text and the field does not have the focus.
  void setValue(const std::string& value);
  void setTexts(std::string label, std::string errorText, std::string hint);

  Gtk::Entry& entry() { return entry_; }
  std::string text() const { return entry_.get_text(); }
  bool invalid() const { return invalid_; }
  bool showsError() const { return error_.get_visible(); }
  const std::string& errorText() const { return error_.plainText(); }
  const std::string& lastReported() const { return lastReported_; }
  // What Enter and the loss of focus do.
  void commit();

 private:
  bool valid(const std::string& trimmed) const;
  void showInvalid(bool invalid);
  void onInsertText(const Glib::ustring& text, int* position);
  void onEdited();

  LabeledTextFieldOptions options_;
  std::string value_;
  std::string lastReported_;
  bool invalid_ = false;
  PaletteLabel label_;
  Gtk::Entry entry_;
  PaletteLabel error_;
};

// The text without blanks at either end.
std::string trimmedText(std::string_view text);

}  // namespace qv
