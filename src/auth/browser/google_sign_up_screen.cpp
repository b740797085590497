/*
 * Finishes a Google sign-up by wrapping the shared form in a page with its own error line and
 * button. The form keeps the entries and checks them, while the screen keeps the OAuth session and
 * the action's state. submit() passes the form's gate before runSignUp() sends the entries to
 * finishGoogleSignUp(), and changes in the terms or in action_ come back through refresh().
 */
#include "auth/browser/google_sign_up_screen.h"

#include "auth/browser/browser_session.h"
#include "auth/browser/browser_texts.h"
#include "auth/browser/google_link_screen.h"
#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "platform/text/text.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"

namespace qv {

// The form is made without an e-mail field, because Google has already supplied the address.
GoogleSignUpScreen::GoogleSignUpScreen(state::ProviderContainer& container, AuthNavigation nav, std::string session,
                                       std::string email, std::optional<std::string> suggestedUsername)
    : EmailScreenBase(container, std::move(nav), "GoogleSignUpScreen"),
      session_(std::move(session)),
      email_(text::trim(email)),
      form_(suggestedUsername, false) {
  action_.changed = [this] { refresh(); };
}

GoogleSignUpScreen::~GoogleSignUpScreen() {
  action_.changed = nullptr;
  dropContent();
  form_.drop();
}

void GoogleSignUpScreen::buildContent(Gtk::Box& page) {
  const BrowserTexts& bt = browserTexts.pick(appL());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  scaffoldWithBack(page, *column);
  auto* tile = Gtk::manage(new ProviderBadgeTile(brandIconPath(BrandIcon::google)));
  tile->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*tile, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthTitle(std::string(bt.finishTitle))), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AuthSubtitle(std::string(bt.googleSignUpSubtitle))), Gtk::PACK_SHRINK);
  chip_ = nullptr;
  if (!email_.empty()) {
    chip_ = Gtk::manage(new AuthEmailChip(email_));
    chip_->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*chip_, Gtk::PACK_SHRINK);
  }
  // The form keeps the pointer to bt beyond this call; that works because bt refers to a lasting
  // language table, not to a local copy.
  form_.build(*column, {.texts = &appL(),
                        .browser = &bt,
                        .siteUrl = container().read(apiEndpointProvider).siteUrl,
                        .submit = [this] { submit(); },
                        .changed = [this] { refresh(); }});
  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  // Lets the refresh() below show a pending error again in the new, empty slot.
  shownError_.reset();
  create_ = Gtk::manage(new AuthPrimaryButton(std::string(bt.createAccount), nullptr));
  column->pack_start(*create_, Gtk::PACK_SHRINK);
  refresh();
}

void GoogleSignUpScreen::refresh() {
  // create_ is made last, so a non-null pointer means that the form and the error slot exist as
  // well.
  if (!built() || !create_) return;
  const bool isBusy = action_.busy;
  form_.refresh(isBusy);
  create_->setBusy(isBusy);
  create_->setAction(isBusy ? std::function<void()>() : [this] { submit(); });
  if (action_.error != shownError_) {
    shownError_ = action_.error;
    showErrorLine(*errorSlot_, shownError_);
  }
}

bool GoogleSignUpScreen::errorLineShown() const { return errorSlot_ && !errorSlot_->get_children().empty(); }

void GoogleSignUpScreen::submit() {
  if (action_.busy || !built()) return;
  const bool admitted = form_.admit();
  // Has to come before the return: admit() only notes that the terms are owed, and this refresh
  // makes their error visible.
  refresh();
  if (!admitted) return;
  work_ = runSignUp();
  track(*work_);
}

// The entries are read from the form once, before the request starts, so what the lambda sends no
// longer depends on the form or the screen. The username goes out trimmed and lower-cased, the
// password untouched, and a blank referral code as none.
async::Future<void> GoogleSignUpScreen::runSignUp() {
  auto* c = &container();
  const AppL* texts = &appL();
  auto running = runBusyAction(
      action_, alive(),
      [c, password = form_.password(), referral = form_.referralCode(), session = session_,
       username = form_.username()]() -> async::Future<void> {
        auto finishing = finishGoogleSignUp(*c, password, referral, session, username);
        co_await finishing;
        // No autofill service on this desktop to hand the new credentials to.
      },
      [texts](const ApiException& e) { return apiErrorMessage(*texts, e); });
  co_await running;
}

}  // namespace qv
