#pragma once
// "/sign-in/google/link": the Google account's e-mail already has an account here, not yet
// linked to Google. The user proves it is theirs with its password; the link signs in, and the
// router then leaves for the home tab.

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

class AuthEmailChip;

class GoogleLinkScreen : public EmailScreenBase {
 public:
  // `session`: the service's OAuth session, handed back with the password only.
  GoogleLinkScreen(state::ProviderContainer& container, AuthNavigation nav, std::string session, std::string email,
                   std::optional<std::string> username);
  ~GoogleLinkScreen() override;

  void submit();

  bool busy() const { return action_.busy; }
  const std::optional<std::string>& errorText() const { return action_.error; }
  bool obscurePassword() const { return obscure_; }
  // The chip's text: the e-mail, else the username (trimmed); none when both are empty.
  const std::optional<std::string>& chipText() const { return chipText_; }
  AuthEmailChip* chip() { return chip_; }
  AuthTextField& passwordField() { return *passwordField_; }
  PasswordVisibilityToggle& visibilityToggle() { return *toggle_; }
  AuthPrimaryButton& linkButton() { return *link_; }
  AuthTextLink& forgotLink() { return *forgot_; }
  bool errorLineShown() const;
  // The last submit's work, awaited by tests.
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  void refresh();
  async::Future<void> runLink(std::string password);

  std::string session_;
  std::string email_;
  std::optional<std::string> chipText_;
  Glib::RefPtr<Gtk::EntryBuffer> password_ = Gtk::EntryBuffer::create();
  bool obscure_ = true;
  BusyActionState action_;
  std::optional<std::string> shownError_;
  std::optional<async::Future<void>> work_;
  sigc::connection edits_;

  AuthEmailChip* chip_ = nullptr;
  AuthTextField* passwordField_ = nullptr;
  PasswordVisibilityToggle* toggle_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  AuthPrimaryButton* link_ = nullptr;
  AuthTextLink* forgot_ = nullptr;
};

// Replaces what the slot shows with the error banner for `text`, or nothing.
void showErrorLine(Gtk::Box& slot, const std::optional<std::string>& text);

}  // namespace qv
