#pragma once
// The outlined text field of the sign-in screens, and the small form helper GTK lacks: a form
// validates its fields when it is submitted, and from then on each field again on every edit.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/entrybuffer.h>

#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AuthForm;

// Turns an edit (old text, new text) into the text the field keeps.
using TextInputFormatter = std::function<std::string(const std::string& oldText, const std::string& newText)>;
// Lets through only the characters (code points) `allowed` accepts.
TextInputFormatter allowCharacters(std::function<bool(char32_t)> allowed);
// Cuts to at most `maxLength` characters.
TextInputFormatter lengthLimit(std::size_t maxLength);

enum class KeyboardType { text, email, visiblePassword, number };
enum class KeyboardAction { next, done };

using Validator = std::function<std::optional<std::string>(const std::string&)>;

struct AuthTextFieldOptions {
  Glib::RefPtr<Gtk::EntryBuffer> controller;  // none: the field makes its own
  std::string label;
  std::string hint;
  std::string leadingIcon;  // a material icon name
  bool obscured = false;
  KeyboardType keyboardType = KeyboardType::text;
  // Kept for the platforms that fill forms; the desktop has no autofill service.
  std::vector<std::string> autofillHints;
  bool enabled = true;
  Gtk::Widget* trailing = nullptr;  // managed
  Validator validator;
  std::function<void()> onSubmit;  // the keyboard's action key
  std::vector<TextInputFormatter> formatters;
  KeyboardAction keyboardAction = KeyboardAction::next;
  std::function<void(const std::string&)> onChanged;
};

// The drawn outline around the field's row: borderStrong, textPrimary while focused (1.4 px),
// danger with an error, border while disabled.
class FieldOutline : public TintedSurface {
 public:
  FieldOutline();
  void setState(bool focused, bool error, bool enabled);
};

class AuthTextField : public Gtk::Box {
 public:
  explicit AuthTextField(AuthTextFieldOptions options);
  ~AuthTextField() override;

  Gtk::Entry& entry() { return entry_; }
  const Glib::RefPtr<Gtk::EntryBuffer>& controller() const { return controller_; }
  // Moves the field onto another controller.
  void setController(Glib::RefPtr<Gtk::EntryBuffer> controller);
  std::string text() const { return controller_->get_text(); }
  void setObscured(bool obscured);
  bool obscured() const { return !entry_.get_visibility(); }
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  void setValidator(Validator validator) { options_.validator = std::move(validator); }
  void setLabel(const std::string& label) {
    label_.setText(label);
    label_.set_visible(!label.empty());
  }
  void setHint(const std::string& hint) { entry_.set_placeholder_text(hint); }
  // A rule the text must follow, shown whole as a muted, wrapping line under the field (a
  // placeholder would be cut at the field's width); an error shown takes its place.
  void setHelper(const std::string& helper);
  PaletteLabel& helperLabel() { return helperLabel_; }
  // Sets label and hint again whenever the field moves into a (new) localization scope.
  void setLocalizedTexts(std::function<void(AuthTextField&)> apply);

  // Runs the validator and shows its error under the field; true when there is none.
  bool validate();
  const std::optional<std::string>& errorText() const { return error_; }
  void setErrorText(std::optional<std::string> error);
  PaletteLabel& errorLabel() { return errorLabel_; }
  PaletteLabel& label() { return label_; }
  FieldOutline& outline() { return outline_; }

  // The form that validates this field (set by AuthForm::add).
  void attachForm(AuthForm* form) { form_ = form; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void onInsertText(const Glib::ustring& text, int* position);
  void onTextChanged();
  void onActivate();
  void refreshOutline();

  AuthTextFieldOptions options_;
  Glib::RefPtr<Gtk::EntryBuffer> controller_;
  bool enabled_ = true;
  bool formatting_ = false;
  std::optional<std::string> error_;
  AuthForm* form_ = nullptr;
  std::function<void(AuthTextField&)> localize_;
  PaletteLabel label_;
  FieldOutline outline_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  std::unique_ptr<IconGlyph> icon_;
  Gtk::Entry entry_;
  PaletteLabel errorLabel_;
  PaletteLabel helperLabel_;
  sigc::connection textConnection_;
  sigc::connection insertConnection_;
};

// Validate on submit, then on each edit. The sign-in screens' autofill group has nothing to
// commit on this desktop, so the form stands for it too.
class AuthForm {
 public:
  AuthForm() = default;
  ~AuthForm();
  AuthForm(const AuthForm&) = delete;
  AuthForm& operator=(const AuthForm&) = delete;
  void add(AuthTextField& field);
  void remove(AuthTextField& field);
  // Validates every field (all of them, so each shows its error); true when all pass.
  bool validate();
  bool validatedOnce() const { return validated_; }
  // An edit of a field: validated again once the form has been submitted.
  void fieldEdited(AuthTextField& field);

 private:
  std::vector<AuthTextField*> fields_;
  bool validated_ = false;
};

}  // namespace qv
