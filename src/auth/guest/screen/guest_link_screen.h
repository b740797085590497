#pragma once
// "/guest-link": the "Sign in with a link" screen. A pasted or typed subscription link is
// checked, pulled once and stored by the session controller, and the device enters guest
// mode. Opened with an initial link (an add link another application handed over), it asks
// with the add-link sheet first, and an accepted link becomes the active subscription.

#include <optional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_text_field.h"
#include "auth/email/busy_action.h"
#include "auth/email/email_screen_base.h"
#include "auth/guest/screen/guest_link_texts.h"
#include "platform/state/state.h"
#include "shell/log/redaction.h"

namespace qv {

// The hosts a guest link may name (the service's own), and what a test points at its fake.
extern const state::Provider<std::vector<std::string>> guestLinkAllowedHostsProvider;

class GuestLinkScreen : public EmailScreenBase {
 public:
  GuestLinkScreen(state::ProviderContainer& container, AuthNavigation nav, std::optional<std::string> initialLink);
  ~GuestLinkScreen() override;

  // The button, the field's go action and paste: nothing while busy.
  void submit();
  // Reads the clipboard's text; a non-empty one is put into the field and submitted.
  void pasteFromClipboard();
  // The check of an initial link, and the sheet for an accepted one (after the first frame).
  void startWithInitialLink();

  bool busy() const { return action_.busy; }
  std::optional<std::string> errorText() const;
  std::string linkText() const { return link_->get_text(); }
  const std::optional<std::string>& initialLink() const { return initialLink_; }
  AuthTextField& linkField() { return *linkField_; }
  AuthPrimaryButton& continueButton() { return *continue_; }
  AuthIconLink& pasteButton() { return *paste_; }
  // None in guest mode.
  AuthTextLink* haveAccountLink() { return haveAccount_; }
  // The last piece of work started (a submit, a paste, the initial link's sheet).
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void buildContent(Gtk::Box& page) override;
  void onAuthChanged() override;
  void on_map() override;

 private:
  const GuestLinkTexts& g() const;
  void refresh();
  void start(async::Future<void> work);
  void setError(std::optional<std::string> error);
  async::Future<void> addFlow(std::string link);
  async::Future<void> askWithSheet(std::string link);
  void leave();

  std::optional<std::string> initialLink_;
  Glib::RefPtr<Gtk::EntryBuffer> link_;
  BusyActionState action_;
  std::optional<std::string> error_;
  std::optional<async::Future<void>> work_;
  bool initialStarted_ = false;

  AuthTextField* linkField_ = nullptr;
  AuthIconLink* paste_ = nullptr;
  AuthPrimaryButton* continue_ = nullptr;
  AuthTextLink* haveAccount_ = nullptr;
  Gtk::Box* accountSlot_ = nullptr;
};

// The add-link sheet over `context`: true for "Add", false for "Cancel", none when dismissed.
async::Future<std::optional<bool>> showAddLinkSheet(const Gtk::Widget& context, const std::string& host);

// "Leave guest mode?": true when confirmed (and then guest mode was left).
async::Future<bool> confirmLeaveGuestMode(const Gtk::Widget& context, state::ProviderContainer& container);

}  // namespace qv
