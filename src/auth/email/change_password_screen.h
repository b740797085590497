#pragma once
// The password change ("/change-password", signed in only). The new password ends every
// session of the account, this one included: after the service takes it, the application
// forgets its tokens, leaves the notice for the sign-in screen and signs out.

#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_fields.h"
#include "auth/controls/auth_text_field.h"
#include "auth/email/busy_action.h"
#include "auth/email/email_screen_base.h"

namespace qv {

// 400 is the wrong current password; any other failure its API text.
std::string changePasswordErrorText(const AppL& texts, const ApiException& error);

class ChangePasswordScreen : public EmailScreenBase {
 public:
  ChangePasswordScreen(state::ProviderContainer& container, AuthNavigation nav);
  ~ChangePasswordScreen() override;

  async::Future<void> submitPasswordChange();

  bool busy() const { return action_.busy; }
  const std::optional<std::string>& errorText() const { return action_.error; }
  PasswordStrength strength() const { return strength_; }
  AuthTextField& currentField() { return *current_; }
  AuthTextField& newField() { return *new_; }
  AuthTextField& repeatField() { return *repeat_; }
  PasswordVisibilityToggle& currentToggle() { return *currentToggle_; }
  PasswordVisibilityToggle& newToggle() { return *newToggle_; }
  PasswordStrengthMeter& meter() { return *meter_; }
  AuthPrimaryButton& changeButton() { return *button_; }
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  void refresh();
  void onNewPasswordEdited();

  Glib::RefPtr<Gtk::EntryBuffer> currentText_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> newText_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> repeatText_ = Gtk::EntryBuffer::create();
  bool currentHidden_ = true;
  bool newHidden_ = true;
  PasswordStrength strength_ = PasswordStrength::empty;
  BusyActionState action_;
  std::optional<async::Future<void>> work_;
  sigc::connection newListener_;

  AuthForm form_;
  AuthTextField* current_ = nullptr;
  AuthTextField* new_ = nullptr;
  AuthTextField* repeat_ = nullptr;
  PasswordVisibilityToggle* currentToggle_ = nullptr;
  PasswordVisibilityToggle* newToggle_ = nullptr;
  PasswordStrengthMeter* meter_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  std::optional<std::string> shownError_;
  AuthPrimaryButton* button_ = nullptr;
};

}  // namespace qv
