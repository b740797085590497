/*
 * Takes the password of an existing account and uses it to link Google to that account. The
 * password buffer, the visibility choice and the action's state belong to the screen;
 * buildContent() lays widgets over them, and refresh() brings the widgets in line after a build,
 * an edit or a change in action_. submit() starts runLink(), which calls linkGoogle() through
 * runBusyAction() and supplies the wording for a service error.
 */
#include "auth/browser/google_link_screen.h"

#include "auth/browser/browser_session.h"
#include "auth/browser/browser_texts.h"
#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"

namespace qv {

// Clearing the slot first keeps it to one banner at most. The new banner needs its own show_all(),
// since an error usually arrives when the page is already on display and GTK 3 widgets start
// hidden. The Google sign-up screen uses this too.
void showErrorLine(Gtk::Box& slot, const std::optional<std::string>& text) {
  for (auto* child : slot.get_children()) slot.remove(*child);
  if (!text) return;
  auto* banner = Gtk::manage(new AuthErrorBanner(*text));
  slot.pack_start(*banner, Gtk::PACK_SHRINK);
  banner->show_all();
}

GoogleLinkScreen::GoogleLinkScreen(state::ProviderContainer& container, AuthNavigation nav, std::string session,
                                   std::string email, std::optional<std::string> username)
    : EmailScreenBase(container, std::move(nav), "GoogleLinkScreen"),
      session_(std::move(session)),
      email_(text::trim(email)) {
  // With no e-mail and the username " anna " the chip reads "anna", while email_ stays empty.
  std::string shown = email_.empty() ? std::string(text::trim(username.value_or(""))) : email_;
  if (!shown.empty()) chipText_ = std::move(shown);
  action_.changed = [this] { refresh(); };
  // An error speaks of the password that was sent, so the first edit removes it. Resetting the
  // field notifies nobody, hence the refresh(), which also updates the link button as the text
  // becomes empty or not.
  edits_ = password_->property_text().signal_changed().connect([this] {
    if (action_.error) action_.error.reset();
    refresh();
  });
}

// The callbacks that capture this are cut before the content goes, so no refresh() runs on widgets
// being torn down.
GoogleLinkScreen::~GoogleLinkScreen() {
  edits_.disconnect();
  action_.changed = nullptr;
  dropContent();
}

void GoogleLinkScreen::buildContent(Gtk::Box& page) {
  const BrowserTexts& bt = browserTexts.pick(appL());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  scaffoldWithBack(page, *column);
  auto* tile = Gtk::manage(new ProviderBadgeTile(brandIconPath(BrandIcon::google)));
  tile->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*tile, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthTitle(std::string(bt.linkTitle))), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthSubtitle(std::string(bt.linkSubtitle))), Gtk::PACK_SHRINK);
  chip_ = nullptr;
  if (chipText_) {
    chip_ = Gtk::manage(new AuthEmailChip(*chipText_));
    chip_->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*chip_, Gtk::PACK_SHRINK);
  }

  // The handler uses the members when clicked, so the toggle can be made before the field it
  // controls. obscure_ lives in the screen and carries the choice over to a rebuilt field.
  toggle_ = Gtk::manage(new PasswordVisibilityToggle(obscure_, [this] {
    obscure_ = !obscure_;
    passwordField_->setObscured(obscure_);
    toggle_->setObscured(obscure_);
  }));
  passwordField_ = Gtk::manage(new AuthTextField({.controller = password_,
                                                  .label = std::string(bt.passwordLabel),
                                                  .leadingIcon = "lock",
                                                  .obscured = obscure_,
                                                  .autofillHints = {"password"},
                                                  .trailing = toggle_,
                                                  .onSubmit = [this] { submit(); },
                                                  .keyboardAction = KeyboardAction::done}));
  column->pack_start(*passwordField_, Gtk::PACK_SHRINK);

  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  // The new slot is empty. Forgetting the shown error makes the refresh() below put a pending one
  // back; otherwise the two would compare equal and the banner would be missing.
  shownError_.reset();

  link_ = Gtk::manage(new AuthPrimaryButton(std::string(bt.linkAndSignIn), nullptr));
  column->pack_start(*link_, Gtk::PACK_SHRINK);
  forgot_ = Gtk::manage(new AuthTextLink(std::string(bt.forgotPassword), &AppPalette::textSecondary, nullptr));
  forgot_->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*forgot_, Gtk::PACK_SHRINK);
  refresh();
}

void GoogleLinkScreen::refresh() {
  // The password signal and action_ can call this before the first build, when there are no
  // widgets.
  if (!built() || !link_) return;
  const bool isBusy = action_.busy;
  const bool typed = !password_->get_text().empty();
  passwordField_->setEnabled(!isBusy);
  toggle_->set_sensitive(!isBusy);
  link_->setBusy(isBusy);
  link_->setAction(!isBusy && typed ? std::function<void()>([this] { submit(); }) : std::function<void()>());
  // Only the e-mail goes on to the recovery: a username in the chip is no address.
  forgot_->setAction(isBusy ? std::function<void()>() : [this] { navigation().pushTo("/forgot-password", email_); });
  // Refreshes come with every keystroke; the banner is rebuilt only when its text has changed.
  if (action_.error != shownError_) {
    shownError_ = action_.error;
    showErrorLine(*errorSlot_, shownError_);
  }
}

bool GoogleLinkScreen::errorLineShown() const { return errorSlot_ && !errorSlot_->get_children().empty(); }

void GoogleLinkScreen::submit() {
  // The password field's submit key comes straight here, past the button's state, so both
  // conditions are checked again.
  if (action_.busy || password_->get_text().empty()) return;
  work_ = runLink(password_->get_text());
  track(*work_);
}

// The container, texts and session are copied to locals, so the lambdas touch no member of the
// screen, which may close during the request; alive() goes along with action_ for the same reason.
async::Future<void> GoogleLinkScreen::runLink(std::string password) {
  auto* c = &container();
  const AppL* texts = &appL();
  std::string session = session_;
  auto running = runBusyAction(
      action_, alive(),
      [c, password = std::move(password), session = std::move(session)]() -> async::Future<void> {
        auto linking = linkGoogle(*c, password, session);
        co_await linking;
      },
      [texts](const ApiException& e) { return apiErrorMessage(*texts, e); });
  co_await running;
}

}  // namespace qv
