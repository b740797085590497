/*
 * Takes an e-mail and password and starts signInWithEmail(), beside links to recovery,
 * registration and guest use. Failures arrive through the auth state: onAuthChanged() may fill in
 * the address, then refresh() redraws the controls, the error and the notice. A one-time notice is
 * picked up from its provider when the screen is first mapped. Typed text, the notice and the
 * password visibility are members, so they survive a rebuild of the content.
 */
#include "auth/email/sign_in_screen.h"

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/validators.h"
#include "auth/email/code_rejection.h"
#include "auth/email/email_session.h"
#include "auth/session/session_controller.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "auth/notices/session_banners.h"

namespace qv {

// The switch has no default, so a compiler that warns on enum switches can point out a new notice.
// A value outside the two cases gives an empty text.
std::string authNoticeText(const EmailTexts& texts, AuthNotice notice) {
  switch (notice) {
    case AuthNotice::passwordChanged: return std::string(texts.noticePasswordChanged);
    case AuthNotice::accountDeleted: return std::string(texts.noticeAccountDeleted);
  }
  return {};
}

// Empty is tested first, as 0 is also below 6 and would get the wrong message. The length is in
// UTF-16 units: five plain letters fail, while three characters outside the basic plane count as
// six and pass. Spaces count, since nothing is trimmed.
std::optional<std::string> validateSignInPassword(const EmailTexts& texts, const std::string& password) {
  const std::size_t length = text::utf16Length(password);
  if (length == 0) return std::string(texts.enterPassword);
  if (length < 6) return std::string(texts.passwordTooShort);
  return std::nullopt;
}

// The browser entry exists only if a factory is provided; its callback redraws this screen when
// the entry's state changes.
SignInScreen::SignInScreen(state::ProviderContainer& container, AuthNavigation nav)
    : EmailScreenBase(container, std::move(nav), "SignInScreen") {
  if (const auto factory = container.read(browserSignInEntryProvider)) {
    browser_ = factory(container, navigation(), [this] { refresh(); });
  }
}

// Drops the widgets while the buffers and flags that their callbacks reach through this are still
// alive.
SignInScreen::~SignInScreen() { dropContent(); }

void SignInScreen::buildContent(Gtk::Box& page) {
  const auto push = [this](const std::string& to) { navigation().pushTo(to); };
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  auto* scaffold = Gtk::manage(new AuthScaffold(*column));
  page.pack_start(*scaffold, Gtk::PACK_EXPAND_WIDGET);

  // Cleared first because a pointer from earlier content would be stale. It stays null when there
  // is no page to return to, and refresh() tests for that.
  backButton_ = nullptr;
  if (navigation().routeCanPop()) {
    backButton_ = Gtk::manage(new AuthIconLink("arrow_back", "", &AppPalette::textPrimary, [this] { track(back()); }, 22));
    backButton_->set_tooltip_text(std::string(t().back));
    scaffold->topBar().pack_start(*backButton_, Gtk::PACK_SHRINK);
  }

  column->pack_start(*Gtk::manage(new AuthBrandHeader()), Gtk::PACK_SHRINK);

  auto* banners = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  damagedBanner_ = Gtk::manage(new SessionDamagedBanner(container()));
  banners->pack_start(*damagedBanner_, Gtk::PACK_SHRINK);
  // An empty factory and one that returns null are both skipped, so a banner source can opt out.
  for (const auto& factory : *container().read(signInBannerFactoriesProvider))
    if (auto* banner = factory ? factory(container(), push) : nullptr) banners->pack_start(*Gtk::manage(banner), Gtk::PACK_SHRINK);
  column->pack_start(*banners, Gtk::PACK_SHRINK);

  noticeSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*noticeSlot_, Gtk::PACK_SHRINK);

  emailField_ = Gtk::manage(new AuthTextField({.controller = email_,
                                               .label = std::string(t().emailLabel),
                                               .leadingIcon = "mail",
                                               .keyboardType = KeyboardType::email,
                                               .autofillHints = {"username", "email"},
                                               .validator = [this](const std::string& v) { return validateEmail(appL(), v); }}));
  form_.add(*emailField_);
  column->pack_start(*emailField_, Gtk::PACK_SHRINK);

  // Created before the password field, which takes it as its trailing widget. Both start from
  // obscurePassword_, so a rebuild keeps the chosen visibility.
  toggle_ = Gtk::manage(new PasswordVisibilityToggle(obscurePassword_, [this] { setObscure(!obscurePassword_); }));
  passwordField_ = Gtk::manage(new AuthTextField({.controller = password_,
                                                  .label = std::string(t().passwordLabel),
                                                  .leadingIcon = "lock",
                                                  .obscured = obscurePassword_,
                                                  .autofillHints = {"password"},
                                                  .trailing = toggle_,
                                                  .validator = [this](const std::string& v) {
                                                    return validateSignInPassword(t(), v);
                                                  },
                                                  .onSubmit = [this] { submitSignIn(); },
                                                  .keyboardAction = KeyboardAction::done}));
  form_.add(*passwordField_);
  column->pack_start(*passwordField_, Gtk::PACK_SHRINK);

  forgot_ = Gtk::manage(new AuthTextLink(std::string(t().forgotPassword), &AppPalette::textSecondary, nullptr));
  forgot_->set_halign(Gtk::ALIGN_END);
  column->pack_start(*forgot_, Gtk::PACK_SHRINK);

  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*errorSlot_, Gtk::PACK_SHRINK);

  // Like the links around it, built without an action; refresh() sets and withdraws it.
  signIn_ = Gtk::manage(new AuthPrimaryButton(std::string(t().signIn), nullptr));
  column->pack_start(*signIn_, Gtk::PACK_SHRINK);

  if (browser_) column->pack_start(*Gtk::manage(browser_->buildButtons(*this)), Gtk::PACK_SHRINK);
  guest_ = Gtk::manage(new AuthSecondaryButton({.glyph = "link"}, std::string(t().continueWithoutAccount), false, nullptr));
  column->pack_start(*guest_, Gtk::PACK_SHRINK);

  create_ = Gtk::manage(new AuthTextLink(std::string(t().createAccountLink), &AppPalette::textPrimary, nullptr));
  create_->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*create_, Gtk::PACK_SHRINK);

  techLog_ = Gtk::manage(new TechnicalLogLink(push));
  column->pack_start(*techLog_, Gtk::PACK_SHRINK);
  // The error slot is new, so forgetting the old text lets refreshError() put a standing error
  // back.
  errorText_.reset();
}

// A widget can be mapped many times, but the notice is taken only the first time. It moves from
// the provider into notice_, so a later sign-in screen won't repeat it while this one can still
// show it after a rebuild.
void SignInScreen::on_map() {
  EmailScreenBase::on_map();
  if (noticeTaken_) return;
  noticeTaken_ = true;
  auto notices = container().read(authNoticeProvider.notifier());
  if (auto held = container().read(authNoticeProvider)) {
    notice_ = held;
    notices->set(std::nullopt);
  }
  // If the content isn't there yet, notice_ waits for the next refresh().
  if (built()) refreshNotice();
}

// The address of a failed attempt fills the field only when it is empty, so text the user has
// typed is never overwritten.
void SignInScreen::onAuthChanged() {
  const AuthState auth = authState();
  if (const auto* failed = auth.as<FailedAuthState>()) {
    if (failed->email && email_->get_text().empty()) email_->set_text(*failed->email);
  }
  refresh();
}

// Rewrites the controls from the current state. While busy, links and buttons get an empty action,
// except the back button, which keeps working.
void SignInScreen::refresh() {
  if (!built()) return;
  const bool isBusy = busy();
  const bool inProgress = sessionInProgress();
  emailField_->setEnabled(!isBusy);
  passwordField_->setEnabled(!isBusy);
  toggle_->set_sensitive(!isBusy);
  // The address is read at the click, so the recovery route receives what is in the field at that
  // moment, trimmed.
  forgot_->setAction(isBusy ? std::function<void()>() : [this] {
    navigation().pushTo("/forgot-password", std::string(text::trim(email_->get_text().raw())));
  });
  // The busy look is for the session only; a browser sign-in leaves the button plain but without
  // an action.
  signIn_->setBusy(inProgress);
  signIn_->setAction(isBusy ? std::function<void()>() : [this] { submitSignIn(); });
  guest_->setAction(isBusy ? std::function<void()>() : [this] { navigation().pushTo("/guest-link"); });
  create_->setAction(isBusy ? std::function<void()>() : [this] { navigation().pushTo("/register"); });
  if (backButton_) backButton_->setAction([this] { track(back()); });
  if (browser_) browser_->refresh(isBusy);
  refreshError();
  refreshNotice();
}

// Compares before touching the slot: two failures with the same text keep one banner, and any
// state that isn't a failure removes it.
void SignInScreen::refreshError() {
  std::optional<std::string> next;
  const AuthState auth = authState();
  if (const auto* failed = auth.as<FailedAuthState>()) next = signInErrorText(appL(), *failed);
  if (next == errorText_) return;
  errorText_ = next;
  for (auto* child : errorSlot_->get_children()) {
    errorSlot_->remove(*child);
  }
  if (next) {
    auto* banner = Gtk::manage(new AuthErrorBanner(*next));
    errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
    banner->show_all();
  }
}

// Rebuilds the notice on every call, so repeated calls leave one box and not several.
void SignInScreen::refreshNotice() {
  if (!built()) return;
  for (auto* child : noticeSlot_->get_children()) noticeSlot_->remove(*child);
  if (!notice_) return;
  auto* box = Gtk::manage(new SuccessNotice(authNoticeText(t(), *notice_)));
  noticeSlot_->pack_start(*box, Gtk::PACK_SHRINK);
  box->show_all();
}

// The slot is null until the content is first built, which counts as not shown.
bool SignInScreen::noticeShown() const { return noticeSlot_ && !noticeSlot_->get_children().empty(); }

bool SignInScreen::damagedBannerShown() const { return damagedBanner_ && damagedBanner_->shown(); }

// The choice is stored before the built() test, so one made early is applied by the next
// buildContent().
void SignInScreen::setObscure(bool obscure) {
  obscurePassword_ = obscure;
  if (!built()) return;
  passwordField_->setObscured(obscure);
  toggle_->setObscured(obscure);
}

// built() is tested first, as the form has fields only after the content is built. The e-mail is
// trimmed; the password is passed on as typed.
void SignInScreen::submitSignIn() {
  if (!built() || !form_.validate()) return;
  const std::string email(text::trim(email_->get_text().raw()));
  attempt_ = runSubmit(email, password_->get_text());
  track(*attempt_);
}

async::Future<void> SignInScreen::runSubmit(std::string email, std::string password) {
  auto signingIn = signInWithEmail(container(), std::move(email), std::move(password));
  co_await signingIn;
  // The desktop has no autofill service to tell; the router leaves the screen on success.
}

// Guest mode is resumed before leaving, and the page is popped only after that has finished. The
// alive token is taken before the wait because the screen may be destroyed during it, and
// routeCanPop() is asked again because the routes may have changed since the button was built.
async::Future<void> SignInScreen::back() {
  auto alive = this->alive();
  auto resuming = container().read(sessionProvider.notifier())->resumeGuestMode();
  co_await resuming;
  if (!alive) co_return;
  if (navigation().routeCanPop()) navigation().popRoute();
}

// The default is an empty list and not a null pointer, as buildContent() dereferences it without a
// test.
const state::Provider<SignInBannerFactories> signInBannerFactoriesProvider =
    state::provider([](state::Ref&) { return SignInBannerFactories(std::make_shared<std::vector<SignInBannerFactory>>()); });

}  // namespace qv
