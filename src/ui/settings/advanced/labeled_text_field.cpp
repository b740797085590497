/*
 * Implements a text input with an optional label above and an error line below, which reports its
 * text only when it is committed by Enter or by losing focus. While the user types, an error can
 * only disappear; commit() is what raises one. lastReported_ holds the text the owner already
 * knows, which stops repeated reports and keeps the owner's echo from rewriting the entry.
 */
#include "ui/settings/advanced/labeled_text_field.h"

#include "ui/settings/advanced/field_style.h"

namespace qv {

// Cuts ASCII blanks from both ends: for "  10-20 " begin is 2 and end is 6, so 5 characters
// remain. Empty or all-blank text gives an empty string.
std::string trimmedText(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

// The later initialisers read options_, not the moved-from parameter, so options_ must be declared
// before them in the class.
LabeledTextField::LabeledTextField(LabeledTextFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      options_(std::move(options)),
      value_(options_.value),
      lastReported_(options_.value),
      label_(options_.label.value_or(""), {.size = 13.5, .weight = 500, .letterSpacing = -0.1}),
      error_(options_.errorText, {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::danger}) {
  set_name("LabeledTextField");
  label_.set_xalign(0);
  // Keeps a show_all() on a parent from revealing an absent label.
  label_.set_no_show_all(true);
  label_.set_visible(options_.label.has_value());
  pack_start(label_, Gtk::PACK_SHRINK);

  fieldDecoration(entry_);
  entry_.set_text(options_.value);
  entry_.set_placeholder_text(options_.hint);
  entry_.set_input_purpose(options_.digitsOnly ? Gtk::INPUT_PURPOSE_DIGITS : options_.keyboard);
  entry_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  if (options_.width) {
    entry_.set_size_request(*options_.width, -1);
    // The size request is only a minimum, so the entry's natural width must shrink for a narrow
    // width to take effect.
    entry_.set_width_chars(1);
    entry_.set_halign(Gtk::ALIGN_START);
  } else {
    entry_.set_hexpand(true);
  }
  pack_start(entry_, Gtk::PACK_SHRINK);
  entry_.show();

  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  if (!options_.label) {
    // Unlabelled, the error sits in the input's decoration: at most four lines.
    error_.set_lines(4);
    error_.set_ellipsize(Pango::ELLIPSIZE_END);
  }
  if (options_.width) error_.set_max_width_chars(24);
  error_.set_no_show_all(true);
  pack_start(error_, Gtk::PACK_SHRINK);

  // A bad starting value is marked at once, without waiting for a commit.
  invalid_ = !valid(trimmedText(options_.value));
  showInvalid(invalid_);

  // Connected before the default handler, since stopping the emission later could not prevent the
  // insertion. The initial set_text above precedes this and is not filtered.
  entry_.signal_insert_text().connect(sigc::mem_fun(*this, &LabeledTextField::onInsertText), false);
  entry_.signal_changed().connect(sigc::mem_fun(*this, &LabeledTextField::onEdited));
  entry_.signal_activate().connect([this] { commit(); });
  entry_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        commit();
        // Returning false lets GTK's own focus handling run.
        return false;
      },
      false);
}

bool LabeledTextField::valid(const std::string& trimmed) const {
  return !options_.validator || options_.validator(trimmed);
}

// With an empty error text, only the outline shows.
void LabeledTextField::showInvalid(bool invalid) {
  invalid_ = invalid;
  setFieldError(entry_, invalid);
  error_.set_visible(invalid && !error_.plainText().empty());
}

void LabeledTextField::commit() {
  const std::string trimmed = trimmedText(entry_.get_text().raw());
  const bool ok = valid(trimmed);
  // The two flags are opposites, so equality means the displayed state is out of date.
  if (ok == invalid_) showInvalid(!ok);
  if (!ok || trimmed == lastReported_) return;
  // Stored before the callback, so a setValue() made from inside it with the same text returns
  // early.
  lastReported_ = trimmed;
  if (options_.onChanged) options_.onChanged(trimmed);
}

void LabeledTextField::setValue(const std::string& value) {
  const std::string previous = value_;
  value_ = value;
  // An echo of the last report, or a new value arriving while the user is typing, leaves the entry
  // untouched.
  if (value == previous || value == lastReported_ || entry_.has_focus()) return;
  entry_.set_text(value);
  entry_.select_region(0, 0);
  lastReported_ = value;
  showInvalid(!valid(trimmedText(value)));
}

void LabeledTextField::setTexts(std::string label, std::string errorText, std::string hint) {
  label_.setText(std::move(label));
  error_.setText(std::move(errorText));
  entry_.set_placeholder_text(hint);
  // The validity is unchanged, but the new error text may have become empty or non-empty.
  showInvalid(invalid_);
}

void LabeledTextField::onInsertText(const Glib::ustring& text, int* position) {
  if (!options_.digitsOnly) return;
  for (gunichar ch : text) {
    if (ch < '0' || ch > '9') {
      // Nothing but the digits 0-9 gets in; a paste with anything else is refused whole.
      entry_.signal_insert_text().emission_stop();
      return;
    }
  }
}

void LabeledTextField::onEdited() {
  // A shown error goes as soon as the text is valid; a new one waits for the next commit.
  if (invalid_ && valid(trimmedText(entry_.get_text().raw()))) showInvalid(false);
}

}  // namespace qv
