/*
 * Implements the sign-in text field, its outline, its input formatters and the form that validates
 * fields together. An insertion first passes through onInsertText, where the formatters may
 * rewrite it; the buffer's change signal then leads to onTextChanged, which informs the owner and
 * after it the form. Fields and form hold plain pointers to each other, and each destructor
 * detaches the other side, so they may be destroyed in either order. Error, focus and enabled
 * state all end in refreshOutline.
 */
#include "auth/controls/auth_text_field.h"

#include <algorithm>

#include "platform/text/text.h"

namespace qv {

// Builds a formatter that filters the whole text after the edit, not just the inserted part. With
// digits allowed, "12a3" becomes "123".
TextInputFormatter allowCharacters(std::function<bool(char32_t)> allowed) {
  return [allowed = std::move(allowed)](const std::string&, const std::string& next) {
    std::u32string kept;
    for (char32_t c : text::toCodePoints(next))
      if (allowed(c)) kept.push_back(c);
    return text::fromCodePoints(kept);
  };
}

// Counts code points rather than bytes, so a multi-byte character is never split. The cut is made
// at the end: with a limit of 6, "1234567" becomes "123456", wherever the new character was typed.
TextInputFormatter lengthLimit(std::size_t maxLength) {
  return [maxLength](const std::string&, const std::string& next) {
    const std::u32string points = text::toCodePoints(next);
    if (points.size() <= maxLength) return next;
    return text::fromCodePoints(std::u32string_view(points).substr(0, maxLength));
  };
}

FieldOutline::FieldOutline() : TintedSurface(Look{.fill = PaletteColour(&AppPalette::surface), .radius = 14}) {
  setInsets(14, 0);
  setState(false, false, true);
}

// Disabled outranks error, and error outranks focus. A focused field with an error keeps the
// danger colour and shows its focus only by the thicker line, 1.4 instead of 1.
void FieldOutline::setState(bool focused, bool error, bool enabled) {
  // Starts from the current look, so the fill and the radius survive the change.
  Look l = look();
  if (!enabled) {
    l.outline = PaletteColour(&AppPalette::border);
    l.outlineWidth = 1;
  } else if (error) {
    l.outline = PaletteColour(&AppPalette::danger);
    l.outlineWidth = focused ? 1.4 : 1;
  } else {
    l.outline = focused ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::borderStrong);
    l.outlineWidth = focused ? 1.4 : 1;
  }
  setLook(l);
}

AuthTextField::AuthTextField(AuthTextFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      options_(std::move(options)),
      label_(options_.label, PaletteTextStyle{.size = 12.5, .weight = 600, .letterSpacing = 0.2,
                                              .colour = &AppPalette::textSecondary}),
      errorLabel_("", PaletteTextStyle{.size = 12.5, .colour = &AppPalette::danger}),
      helperLabel_("", PaletteTextStyle{.size = 12, .lineHeight = 1.3, .colour = &AppPalette::textMuted}) {
  set_name("AuthTextField");
  // A caller's buffer is shared, not copied, so text set on it from outside appears in the field.
  controller_ = options_.controller ? options_.controller : Gtk::EntryBuffer::create();
  entry_.set_buffer(controller_);
  entry_.get_style_context()->add_class("qv-auth-entry");
  entry_.set_has_frame(false);
  entry_.set_hexpand(true);
  entry_.set_placeholder_text(options_.hint);
  entry_.set_visibility(!options_.obscured);
  entry_.set_activates_default(false);
  switch (options_.keyboardType) {
    case KeyboardType::email:
      entry_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
      break;
    case KeyboardType::number:
      entry_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
      break;
    case KeyboardType::visiblePassword:
    case KeyboardType::text:
      break;
  }
  // Comes after the switch so that an obscured field counts as a password whatever its keyboard
  // type.
  if (options_.obscured) entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  entry_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);

  label_.set_xalign(0);
  // Keeps show_all_children from revealing an empty label. The error and helper labels below are
  // protected the same way.
  label_.set_no_show_all(true);
  label_.set_visible(!options_.label.empty());
  pack_start(label_, Gtk::PACK_SHRINK);
  if (!options_.leadingIcon.empty()) {
    icon_ = std::make_unique<IconGlyph>(options_.leadingIcon, 20, &AppPalette::textMuted);
    row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  row_.pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);
  if (options_.trailing) {
    options_.trailing->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*options_.trailing, Gtk::PACK_SHRINK);
  }
  outline_.add(row_);
  pack_start(outline_, Gtk::PACK_SHRINK);
  errorLabel_.set_xalign(0);
  errorLabel_.set_line_wrap(true);
  errorLabel_.set_margin_start(4);
  errorLabel_.set_no_show_all(true);
  pack_start(errorLabel_, Gtk::PACK_SHRINK);
  helperLabel_.set_name("FieldHelper");
  helperLabel_.set_xalign(0);
  helperLabel_.set_line_wrap(true);
  helperLabel_.set_margin_start(4);
  helperLabel_.set_margin_top(4);
  helperLabel_.set_no_show_all(true);
  pack_start(helperLabel_, Gtk::PACK_SHRINK);
  show_all_children();

  // The false connects the handler ahead of the entry's default one, so it can stop the insertion
  // before the text changes.
  insertConnection_ = entry_.signal_insert_text().connect(sigc::mem_fun(*this, &AuthTextField::onInsertText), false);
  // Listens to the buffer and not to key presses, so changes made by the program are reported too.
  textConnection_ = controller_->property_text().signal_changed().connect([this] { onTextChanged(); });
  entry_.signal_activate().connect([this] { onActivate(); });
  entry_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    refreshOutline();
    return false;
  });
  entry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    refreshOutline();
    return false;
  });
  setEnabled(options_.enabled);
}

// The buffer may outlive the field when the caller holds it, and its handler captures this field,
// so the connection has to be cut here.
AuthTextField::~AuthTextField() {
  if (form_) form_->remove(*this);
  textConnection_.disconnect();
  insertConnection_.disconnect();
}

void AuthTextField::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (localize_) localize_(*this);
}

// Runs the function at once and keeps it for later hierarchy changes. An empty function ends the
// updates.
void AuthTextField::setLocalizedTexts(std::function<void(AuthTextField&)> apply) {
  localize_ = std::move(apply);
  if (localize_) localize_(*this);
}

// Null and the current buffer are ignored. The old buffer is disconnected first, or its edits
// would still be reported as this field's. The handler is connected after the swap, so text
// already in the new buffer does not trigger onChanged.
void AuthTextField::setController(Glib::RefPtr<Gtk::EntryBuffer> controller) {
  if (!controller || controller == controller_) return;
  textConnection_.disconnect();
  controller_ = std::move(controller);
  entry_.set_buffer(controller_);
  textConnection_ = controller_->property_text().signal_changed().connect([this] { onTextChanged(); });
}

void AuthTextField::setObscured(bool obscured) {
  entry_.set_visibility(!obscured);
  entry_.set_input_purpose(obscured ? Gtk::INPUT_PURPOSE_PASSWORD : Gtk::INPUT_PURPOSE_FREE_FORM);
}

void AuthTextField::setEnabled(bool enabled) {
  enabled_ = enabled;
  entry_.set_sensitive(enabled);
  refreshOutline();
}

// Works out the text as it would be after the insertion and runs the formatters over it. If they
// change nothing, the entry inserts as usual; otherwise the insertion is stopped and the whole
// text replaced. Allowing digits only, "a5" typed after the 2 of "1234" gives "12a534", filtered
// to "12534"; two characters followed the caret, so it lands at 5 - 2 = 3, after the new 5.
void AuthTextField::onInsertText(const Glib::ustring& inserted, int* position) {
  // Setting the text further down emits insert-text again, and the flag lets that pass without
  // formatting it a second time.
  if (formatting_ || options_.formatters.empty()) return;
  const std::string old = controller_->get_text();
  const long chars = static_cast<long>(g_utf8_strlen(old.c_str(), -1));
  const long pos = std::clamp(static_cast<long>(*position), 0L, chars);
  // GTK counts positions in characters while std::string counts bytes, so the position is
  // converted before the string is cut.
  const std::size_t at = static_cast<std::size_t>(g_utf8_offset_to_pointer(old.c_str(), pos) - old.c_str());
  const std::string naive = old.substr(0, at) + inserted.raw() + old.substr(at);
  std::string result = naive;
  // The formatters run in order, each on the result of the one before, and all see the same old
  // text.
  for (const auto& format : options_.formatters) result = format(old, result);
  if (result == naive) return;
  // The edit as the formatters leave it: the caret keeps its distance from the end.
  g_signal_stop_emission_by_name(entry_.gobj(), "insert-text");
  const long tail = static_cast<long>(g_utf8_strlen(old.c_str() + at, -1));
  const long length = static_cast<long>(g_utf8_strlen(result.c_str(), -1));
  formatting_ = true;
  entry_.set_text(result);
  formatting_ = false;
  const int caret = static_cast<int>(std::clamp(length - tail, 0L, length));
  entry_.set_position(caret);
  *position = caret;
}

void AuthTextField::onTextChanged() {
  if (options_.onChanged) options_.onChanged(text());
  if (form_) form_->fieldEdited(*this);
}

// A submit handler takes precedence. Without one, the "next" action moves the focus on as the Tab
// key would, and other actions do nothing.
void AuthTextField::onActivate() {
  if (options_.onSubmit) {
    options_.onSubmit();
  } else if (options_.keyboardAction == KeyboardAction::next) {
    if (auto* top = get_toplevel()) top->child_focus(Gtk::DIR_TAB_FORWARD);
  }
}

// Without a validator this clears any error and reports the field as valid.
bool AuthTextField::validate() {
  setErrorText(options_.validator ? options_.validator(text()) : std::nullopt);
  return !error_.has_value();
}

// An error takes the helper's place; the helper comes back when the error is cleared, unless it is
// empty.
void AuthTextField::setErrorText(std::optional<std::string> error) {
  error_ = std::move(error);
  errorLabel_.setText(error_.value_or(""));
  errorLabel_.set_visible(error_.has_value());
  helperLabel_.set_visible(!error_ && !helperLabel_.get_text().empty());
  refreshOutline();
}

void AuthTextField::setHelper(const std::string& helper) {
  helperLabel_.setText(helper);
  helperLabel_.set_visible(!error_ && !helper.empty());
}

void AuthTextField::refreshOutline() { outline_.setState(entry_.has_focus(), error_.has_value(), enabled_); }

AuthForm::~AuthForm() {
  for (AuthTextField* field : fields_) field->attachForm(nullptr);
}

// Adding a field twice keeps a single entry, so it is validated once.
void AuthForm::add(AuthTextField& field) {
  if (std::find(fields_.begin(), fields_.end(), &field) == fields_.end()) fields_.push_back(&field);
  field.attachForm(this);
}

void AuthForm::remove(AuthTextField& field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), &field), fields_.end());
  field.attachForm(nullptr);
}

bool AuthForm::validate() {
  validated_ = true;
  bool ok = true;
  // The field is validated before ok is tested. The other way round, the first failure would skip
  // the rest, and their errors would not be shown.
  for (AuthTextField* field : fields_) ok = field->validate() && ok;
  return ok;
}

void AuthForm::fieldEdited(AuthTextField& field) {
  // Before the first validate() typing raises no errors. From then on each edit checks its own
  // field again, so a message goes away as soon as the input is right.
  if (validated_) field.validate();
}

}  // namespace qv
