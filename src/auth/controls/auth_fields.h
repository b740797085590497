#pragma once
// The password, username and referral-code fields of the sign-in screens.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_text_field.h"
#include "auth/controls/password_policy.h"

namespace qv {

// An eye button: the crossed-out eye and "Show password" while hidden, the open eye and
// "Hide password" while shown. A press calls the toggle action.
class PasswordVisibilityToggle : public AuthButtonBase {
 public:
  PasswordVisibilityToggle(bool obscured, std::function<void()> toggle);
  void setObscured(bool obscured);
  bool obscured() const { return obscured_; }
  std::string iconName() const { return icon_.plainText(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void refresh();
  bool obscured_;
  IconGlyph icon_;
};

// The eye of a password field: a press shows or hides the field's text (the field is given
// once it exists).
class FieldVisibilityToggle : public PasswordVisibilityToggle {
 public:
  FieldVisibilityToggle();
  void setField(AuthTextField& field) { field_ = &field; }

 private:
  AuthTextField* field_ = nullptr;
};

// Three equal bars and a label: the filled bars, their colour and the label follow the
// strength; unfilled bars are in `border`.
class PasswordStrengthMeter : public Gtk::Box {
 public:
  explicit PasswordStrengthMeter(PasswordStrength strength = PasswordStrength::empty);
  void setStrength(PasswordStrength strength);
  PasswordStrength strength() const { return strength_; }
  int filledBars() const;
  // The colour role of the filled bars.
  Argb AppPalette::*barRole() const;
  std::string labelText() const { return label_.plainText(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  class Bars;
  void refresh();
  PasswordStrength strength_;
  std::unique_ptr<Bars> bars_;
  PaletteLabel label_;
};

// The new password: an obscured field with the policy as its validator and an eye toggle, and
// under it the strength meter while the strength is not empty. The strength follows every edit
// of the controller.
class NewPasswordField : public Gtk::Box {
 public:
  NewPasswordField(Glib::RefPtr<Gtk::EntryBuffer> controller, bool enabled, std::function<void()> onSubmit = {});
  ~NewPasswordField() override;
  AuthTextField& field() { return field_; }
  PasswordVisibilityToggle& toggle() { return *toggle_; }
  PasswordStrengthMeter& meter() { return meter_; }
  PasswordStrength strength() const { return strength_; }
  bool meterShown() const { return meter_.get_visible(); }
  void setController(Glib::RefPtr<Gtk::EntryBuffer> controller);
  void setEnabled(bool enabled) { field_.setEnabled(enabled); }

 private:
  void listenTo(const Glib::RefPtr<Gtk::EntryBuffer>& controller);
  void updatePasswordStrength();
  PasswordStrength strength_ = PasswordStrength::empty;
  FieldVisibilityToggle* toggle_;
  AuthTextField field_;
  PasswordStrengthMeter meter_;
  sigc::connection listener_;
};

// The password input of the sign-in screens, as the kit names it.
using PasswordField = NewPasswordField;

// The current password before a sensitive action: the field with its own eye, the error
// banner when there is an error, and the primary button. Submitting (button or action key)
// runs only when not busy and the text is not empty.
class CurrentPasswordBlock : public Gtk::Box {
 public:
  CurrentPasswordBlock(Glib::RefPtr<Gtk::EntryBuffer> controller, bool busy, std::optional<std::string> error,
                      std::function<void()> onSubmit, std::string submitLabel);
  void setBusy(bool busy);
  void setError(std::optional<std::string> error);
  AuthTextField& field() { return field_; }
  AuthPrimaryButton& button() { return button_; }
  bool errorShown() const;
  void submit();

 private:
  void refresh();
  bool busy_;
  std::function<void()> onSubmit_;
  FieldVisibilityToggle* toggle_;
  AuthTextField field_;
  std::unique_ptr<Gtk::Widget> banner_;
  Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL};
  AuthPrimaryButton button_;
};

// Username: only [a-zA-Z0-9_] gets in, at most 50 characters; validateUsername judges it.
class UsernameField : public AuthTextField {
 public:
  UsernameField(Glib::RefPtr<Gtk::EntryBuffer> controller, bool enabled);
};

// Collapsed: a gift icon and "I have a referral code"; a tap (when enabled) expands it into the
// field for good. A controller that already holds text starts expanded.
class ReferralCodeField : public Gtk::Box {
 public:
  ReferralCodeField(Glib::RefPtr<Gtk::EntryBuffer> controller, bool enabled);
  bool expanded() const { return expanded_; }
  void setEnabled(bool enabled);
  AuthIconLink& link() { return link_; }
  AuthTextField& field() { return field_; }
  void expand();

 private:
  bool expanded_;
  bool enabled_;
  AuthIconLink link_;
  AuthTextField field_;
};

}  // namespace qv
