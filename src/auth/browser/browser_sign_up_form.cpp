/*
 * Keeps the typed texts in entry buffers and the terms' state in flags, both outliving the
 * widgets, so a rebuilt screen shows what the user had already entered. build() forgets the old
 * widgets and makes new ones over the same buffers, refresh() pushes the busy and terms state into
 * them, and admit() decides whether a submit may go on. The getters read the buffers, not the
 * widgets, so they answer even after drop().
 */
#include "auth/browser/browser_sign_up_form.h"

#include "auth/browser/browser_texts.h"
#include "auth/controls/validators.h"
#include "platform/text/text.h"

namespace qv {

BrowserSignUpForm::BrowserSignUpForm(const std::optional<std::string>& suggestedUsername, bool withEmail)
    : withEmail_(withEmail),
      usernameText_(Gtk::EntryBuffer::create(suggestedUsername.value_or(""))),
      emailText_(Gtk::EntryBuffer::create()),
      passwordText_(Gtk::EntryBuffer::create()),
      referralText_(Gtk::EntryBuffer::create()) {}

BrowserSignUpForm::~BrowserSignUpForm() { drop(); }

// Deletes no widget: they are managed and go with their container. It cuts the edit handlers,
// which hold references to the fields while the buffers live on, and nulls the pointers so that
// built() turns false. A second call finds nothing left to do.
void BrowserSignUpForm::drop() {
  for (auto& c : edits_) c.disconnect();
  edits_.clear();
  username_ = nullptr;
  emailField_ = nullptr;
  password_ = nullptr;
  referral_ = nullptr;
  terms_ = nullptr;
}

void BrowserSignUpForm::followEdits(AuthTextField& field) {
  // The terms can stop the first submit before the fields were ever checked as a whole; each
  // edit after it still checks its own field.
  edits_.push_back(field.controller()->property_text().signal_changed().connect([this, &field] {
    // The flag is read at each edit, not when connecting, so fields built before the first submit
    // start checking themselves once admit() has set it.
    if (validateOnEdit_) field.validate();
  }));
}

void BrowserSignUpForm::build(Gtk::Box& column, Build build) {
  drop();
  browser_ = build.browser;
  changed_ = std::move(build.changed);
  const AppL* texts = build.texts;

  username_ = Gtk::manage(new UsernameField(usernameText_, true));
  form_.add(*username_);
  followEdits(*username_);
  column.pack_start(*username_, Gtk::PACK_SHRINK);

  if (withEmail_) {
    // The submit handler looks password_ up when the key is pressed; here it is still null, as the
    // password field is made further down.
    emailField_ = Gtk::manage(new AuthTextField({.controller = emailText_,
                                                 .label = std::string(build.browser->emailLabel),
                                                 .leadingIcon = "mail",
                                                 .keyboardType = KeyboardType::email,
                                                 .autofillHints = {"username", "email"},
                                                 .validator = [texts](const std::string& v) { return validateEmail(*texts, v); },
                                                 .onSubmit = [this] { password_->field().entry().grab_focus(); },
                                                 .keyboardAction = KeyboardAction::next}));
    form_.add(*emailField_);
    followEdits(*emailField_);
    column.pack_start(*emailField_, Gtk::PACK_SHRINK);
  }

  password_ = Gtk::manage(new NewPasswordField(passwordText_, true, std::move(build.submit)));
  form_.add(password_->field());
  followEdits(password_->field());
  column.pack_start(*password_, Gtk::PACK_SHRINK);

  // Neither added to form_ nor followed on edits: the code is optional, so admit() never checks
  // it.
  referral_ = Gtk::manage(new ReferralCodeField(referralText_, true));
  column.pack_start(*referral_, Gtk::PACK_SHRINK);

  terms_ = Gtk::manage(new TermsAcceptance({.accepted = termsAccepted_,
                                            .onChanged =
                                                [this](bool accepted) {
                                                  termsAccepted_ = accepted;
                                                  // Ticking settles the error for good: after a
                                                  // refused submit, tick and then untick leaves it
                                                  // hidden until the next admit() asks again.
                                                  if (accepted) termsErrorShown_ = false;
                                                  if (changed_) changed_();
                                                },
                                            .siteUrl = std::move(build.siteUrl)}));
  column.pack_start(*terms_, Gtk::PACK_SHRINK);
}

void BrowserSignUpForm::refresh(bool busy) {
  if (!built()) return;
  username_->setEnabled(!busy);
  if (emailField_) emailField_->setEnabled(!busy);
  password_->setEnabled(!busy);
  referral_->setEnabled(!busy);
  terms_->setAccepted(termsAccepted_);
  terms_->setEnabled(!busy);
  // Passing nullopt takes an earlier error away, so each refresh sets the line one way or the
  // other.
  terms_->setError(termsErrorShown_ && !termsAccepted_ && browser_
                       ? std::optional<std::string>(std::string(browser_->termsError))
                       : std::nullopt);
}

bool BrowserSignUpForm::admit() {
  if (!built()) return false;
  validateOnEdit_ = true;
  if (!termsAccepted_) {
    // Only records the error; the caller has to call refresh() afterwards for it to appear.
    termsErrorShown_ = true;
    return false;
  }
  return form_.validate();
}

// Typing " Anna " gives "anna".
std::string BrowserSignUpForm::username() const {
  return text::toLowerAscii(text::trim(usernameText_->get_text().raw()));
}

std::string BrowserSignUpForm::email() const { return std::string(text::trim(emailText_->get_text().raw())); }

std::string BrowserSignUpForm::password() const { return passwordText_->get_text(); }

std::optional<std::string> BrowserSignUpForm::referralCode() const {
  std::string code(text::trim(referralText_->get_text().raw()));
  // A code of spaces only trims to nothing and counts as not given.
  if (code.empty()) return std::nullopt;
  return code;
}

}  // namespace qv
