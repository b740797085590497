/*
 * Gathers the registration fields and passes them to registerWithEmail() once the terms are
 * accepted and the form is valid. The outcome doesn't come back through the future: a change of
 * the auth state calls onAuthChanged(), and refresh() then sets the busy look and the error
 * banner. Texts and flags are members, so building the content again keeps what was typed and
 * ticked.
 */
#include "auth/email/register_screen.h"

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/validators.h"
#include "auth/email/code_rejection.h"
#include "auth/email/email_session.h"
#include "platform/text/text.h"
#include "service/api/service_endpoint.h"

namespace qv {

// Browser sign-in is optional: without a factory browser_ stays null, and each use tests it. The
// callback lets the entry have this screen redrawn.
RegisterScreen::RegisterScreen(state::ProviderContainer& container, AuthNavigation nav)
    : EmailScreenBase(container, std::move(nav), "RegisterScreen") {
  if (const auto factory = container.read(browserSignInEntryProvider)) {
    browser_ = factory(container, navigation(), [this] { refresh(); });
  }
}

// The edit handlers hold references to the fields, so they are cut before the fields are dropped.
RegisterScreen::~RegisterScreen() {
  for (auto& c : edits_) c.disconnect();
  dropContent();
}

// The buffer outlives the field, so the handler would call into a destroyed field after a rebuild.
// The connection is kept in edits_ to be cut before that.
void RegisterScreen::followEdits(AuthTextField& field) {
  // Once the first submit has switched the form to checking on every edit, each edit checks its
  // field, also before the form was ever validated as a whole.
  edits_.push_back(field.controller()->property_text().signal_changed().connect([this, &field] {
    if (validateOnEdit_) field.validate();
  }));
}

void RegisterScreen::buildContent(Gtk::Box& page) {
  // The handlers of the earlier content refer to its fields, and the buffers are about to be used
  // by new ones.
  for (auto& c : edits_) c.disconnect();
  edits_.clear();
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  scaffoldWithBack(page, *column);
  column->pack_start(*Gtk::manage(new AuthBrandHeader(std::string(t().createAccountTitle))), Gtk::PACK_SHRINK);

  username_ = Gtk::manage(new UsernameField(usernameText_, true));
  form_.add(*username_);
  followEdits(*username_);
  column->pack_start(*username_, Gtk::PACK_SHRINK);

  // Enter moves on to the password. That field is created further down, but password_ is read only
  // when the callback runs.
  emailField_ = Gtk::manage(new AuthTextField({.controller = emailText_,
                                               .label = std::string(t().emailLabel),
                                               .leadingIcon = "mail",
                                               .keyboardType = KeyboardType::email,
                                               .autofillHints = {"username", "email"},
                                               .validator = [this](const std::string& v) { return validateEmail(appL(), v); },
                                               .onSubmit = [this] { password_->field().entry().grab_focus(); },
                                               .keyboardAction = KeyboardAction::next}));
  form_.add(*emailField_);
  followEdits(*emailField_);
  column->pack_start(*emailField_, Gtk::PACK_SHRINK);

  // submitRegistration() has no busy test of its own, so Enter must make it here.
  password_ = Gtk::manage(new NewPasswordField(passwordText_, true, [this] {
    if (!busy()) submitRegistration();
  }));
  form_.add(password_->field());
  followEdits(password_->field());
  column->pack_start(*password_, Gtk::PACK_SHRINK);

  // Not added to form_, so the code can't hold back a submit through form_.validate().
  referral_ = Gtk::manage(new ReferralCodeField(referralText_, true));
  column->pack_start(*referral_, Gtk::PACK_SHRINK);

  const std::string site = container().read(apiEndpointProvider).siteUrl;
  // Accepting clears the error for good: unticking the box later brings it back only at the next
  // submit.
  terms_ = Gtk::manage(new TermsAcceptance({.accepted = termsAccepted_,
                                            .onChanged =
                                                [this](bool accepted) {
                                                  termsAccepted_ = accepted;
                                                  if (accepted) termsErrorShown_ = false;
                                                  refresh();
                                                },
                                            .siteUrl = site}));
  column->pack_start(*terms_, Gtk::PACK_SHRINK);

  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  // The slot is new and empty, so the remembered text must go too, or refresh() would take the
  // banner for already shown.
  errorText_.reset();

  create_ = Gtk::manage(new AuthPrimaryButton(std::string(t().createAccountButton), nullptr));
  column->pack_start(*create_, Gtk::PACK_SHRINK);

  if (browser_) column->pack_start(*Gtk::manage(browser_->buildButtons(*this)), Gtk::PACK_SHRINK);
  haveAccount_ = Gtk::manage(new AuthTextLink(std::string(t().haveAccount), &AppPalette::textPrimary, nullptr));
  haveAccount_->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*haveAccount_, Gtk::PACK_SHRINK);
}

void RegisterScreen::onAuthChanged() { refresh(); }

// Rewrites every control from the members and the auth state, so callers change the state first
// and then call it.
void RegisterScreen::refresh() {
  if (!built()) return;
  const bool isBusy = busy();
  username_->setEnabled(!isBusy);
  emailField_->setEnabled(!isBusy);
  password_->setEnabled(!isBusy);
  referral_->setEnabled(!isBusy);
  terms_->setAccepted(termsAccepted_);
  terms_->setEnabled(!isBusy);
  terms_->setError(termsErrorShown_ && !termsAccepted_ ? std::optional<std::string>(std::string(t().termsError))
                                                       : std::nullopt);
  // Only a session in progress gives the button its busy look. A running browser sign-in just
  // takes its action away, as isBusy covers both.
  create_->setBusy(sessionInProgress());
  create_->setAction(isBusy ? std::function<void()>() : [this] { submitRegistration(); });
  if (browser_) browser_->refresh(isBusy);
  haveAccount_->setAction(isBusy ? std::function<void()>() : [this] {
    if (navigation().routeCanPop()) {
      navigation().popRoute();
    } else {
      navigation().goTo("/login");
    }
  });

  // Any state other than a failed one leaves this empty, which removes an old banner. An equal
  // text leaves the banner in place.
  std::optional<std::string> next;
  const AuthState auth = authState();
  if (const auto* failed = auth.as<FailedAuthState>()) next = signInErrorText(appL(), *failed);
  if (next != errorText_) {
    errorText_ = next;
    for (auto* child : errorSlot_->get_children()) errorSlot_->remove(*child);
    if (next) {
      auto* banner = Gtk::manage(new AuthErrorBanner(*next));
      errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
      banner->show_all();
    }
  }
}

// The terms are tested before the fields. A first press with the box unticked shows just the terms
// error, yet validateOnEdit_ is already set, so from then on each edit checks its field.
void RegisterScreen::submitRegistration() {
  if (!built()) return;
  validateOnEdit_ = true;
  if (!termsAccepted_) {
    termsErrorShown_ = true;
    refresh();
    return;
  }
  if (!form_.validate()) return;
  // The code is optional: " abc " is sent as "abc", and an empty or blank entry as no value at
  // all.
  std::string referral(text::trim(referralText_->get_text().raw()));
  std::optional<std::string> referralCode;
  if (!referral.empty()) referralCode = std::move(referral);
  // " Ann " becomes "ann". The e-mail is trimmed as well, but the password goes out exactly as
  // typed.
  std::string username = text::toLowerAscii(text::trim(usernameText_->get_text().raw()));
  attempt_ = runSubmit(std::string(text::trim(emailText_->get_text().raw())), passwordText_->get_text(),
                       std::move(referralCode), std::move(username));
  track(*attempt_);
}

// The strings are taken by value so that they belong to the coroutine and not to the caller. No
// member is used after the await.
async::Future<void> RegisterScreen::runSubmit(std::string email, std::string password,
                                              std::optional<std::string> referral, std::string username) {
  auto registering = registerWithEmail(container(), std::move(email), std::move(password), std::move(referral),
                                       std::move(username));
  co_await registering;
}

}  // namespace qv
