/*
 * Builds the password change form and runs the change. The typed texts, hidden flags, strength,
 * busy flag and error live in the screen object, and buildContent makes widgets that show them.
 * Edits of the new password and the action's progress both lead to refresh, which copies the state
 * to the widgets. The button and the repeat field's submit start submitPasswordChange, which
 * validates the form, copies the texts and runs changePasswordAndSignOut under runBusyAction.
 */
#include "auth/email/change_password_screen.h"

#include "auth/controls/auth_layout.h"
#include "auth/controls/auth_notices.h"
#include "auth/controls/password_policy.h"
#include "auth/email/email_session.h"
#include "shell/l10n/app_l.h"

namespace qv {

std::string changePasswordErrorText(const AppL& texts, const ApiException& error) {
  if (error.status() == 400) return std::string(emailTexts.pick(texts).currentPasswordIncorrect);
  return apiErrorMessage(texts, error);
}

ChangePasswordScreen::ChangePasswordScreen(state::ProviderContainer& container, AuthNavigation nav)
    : EmailScreenBase(container, std::move(nav), "ChangePasswordScreen") {
  // runBusyAction calls this once busy is set and the old error cleared, and again when busy has
  // ended, with any new error already in place.
  action_.changed = [this] { refresh(); };
  // The strength follows the new password from the start to the screen's end.
  newListener_ = newText_->property_text().signal_changed().connect([this] { onNewPasswordEdited(); });
}

ChangePasswordScreen::~ChangePasswordScreen() {
  newListener_.disconnect();
  // This class's members are gone by the time the base destructor runs, and the content's lambdas
  // use them, so the call belongs here.
  dropContent();
}

void ChangePasswordScreen::buildContent(Gtk::Box& page) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* scaffold = &scaffoldWithBack(page, *column);
  auto* title = Gtk::manage(new PaletteLabel(std::string(t().changePasswordTitle), {.size = 17, .weight = 600}));
  title->set_name("ChangePasswordTitle");
  scaffold->topBar().pack_start(*title, Gtk::PACK_SHRINK);

  auto* intro = Gtk::manage(new PaletteLabel(std::string(t().changePasswordIntro),
                                             {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}));
  intro->set_line_wrap(true);
  intro->set_xalign(0);
  intro->set_margin_bottom(6);  // 18 to the first field with the column's 12
  column->pack_start(*intro, Gtk::PACK_SHRINK);

  // Made before the field, which takes it as its trailing widget. The lambda reads current_
  // through this when pressed, and by then it is set.
  currentToggle_ = Gtk::manage(new PasswordVisibilityToggle(currentHidden_, [this] {
    currentHidden_ = !currentHidden_;
    current_->setObscured(currentHidden_);
    currentToggle_->setObscured(currentHidden_);
  }));
  current_ = Gtk::manage(new AuthTextField({.controller = currentText_,
                                            .label = std::string(t().currentPassword),
                                            .leadingIcon = "lock",
                                            .obscured = currentHidden_,
                                            .autofillHints = {"password"},
                                            .trailing = currentToggle_,
                                            .validator = [this](const std::string& v) -> std::optional<std::string> {
                                              if (v.empty()) return std::string(t().enterPassword);
                                              return std::nullopt;
                                            }}));
  form_.add(*current_);
  column->pack_start(*current_, Gtk::PACK_SHRINK);

  // One flag and one toggle serve both new-password fields, so they are hidden or shown together.
  newToggle_ = Gtk::manage(new PasswordVisibilityToggle(newHidden_, [this] {
    newHidden_ = !newHidden_;
    new_->setObscured(newHidden_);
    repeat_->setObscured(newHidden_);
    newToggle_->setObscured(newHidden_);
  }));
  new_ = Gtk::manage(new AuthTextField({.controller = newText_,
                                        .label = std::string(t().newPassword),
                                        .leadingIcon = "lock_reset",
                                        .obscured = newHidden_,
                                        .autofillHints = {"newPassword"},
                                        .trailing = newToggle_,
                                        .validator = [this](const std::string& v) -> std::optional<std::string> {
                                          // The policy comes before the comparison: "abc" typed as
                                          // both current and new password is reported as too
                                          // short, not as the same.
                                          if (auto violation = checkPasswordPolicy(v))
                                            return passwordPolicyMessage(appL(), *violation);
                                          // raw() makes this a byte comparison; Glib::ustring's
                                          // own == follows the locale's collation, which may treat
                                          // different texts as equal.
                                          if (v == currentText_->get_text().raw()) return std::string(t().samePassword);
                                          return std::nullopt;
                                        }}));
  form_.add(*new_);
  column->pack_start(*new_, Gtk::PACK_SHRINK);

  meter_ = Gtk::manage(new PasswordStrengthMeter(strength_));
  // Kept out of show_all, so showing the page can't reveal the meter while the password is empty.
  // Its children are shown here, and refresh decides its visibility.
  meter_->set_no_show_all(true);
  meter_->show_all_children();
  column->pack_start(*meter_, Gtk::PACK_SHRINK);

  repeat_ = Gtk::manage(new AuthTextField({.controller = repeatText_,
                                           .label = std::string(t().repeatNewPassword),
                                           .leadingIcon = "lock_reset",
                                           .obscured = newHidden_,
                                           .autofillHints = {"newPassword"},
                                           .validator = [this](const std::string& v) -> std::optional<std::string> {
                                             // An empty repeat needs no check of its own: it
                                             // differs from any new password that passes the
                                             // policy.
                                             if (v != newText_->get_text().raw())
                                               return std::string(t().passwordsDontMatch);
                                             return std::nullopt;
                                           },
                                           .onSubmit =
                                               [this] {
                                                 // A submit while busy would return at once, but its
                                                 // finished future would replace the running one in
                                                 // work_.
                                                 if (!action_.busy) {
                                                   work_ = submitPasswordChange();
                                                   track(*work_);
                                                 }
                                               },
                                           .keyboardAction = KeyboardAction::done}));
  form_.add(*repeat_);
  column->pack_start(*repeat_, Gtk::PACK_SHRINK);

  errorSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  // The new slot is empty. With the old record kept, refresh would see no change and leave out the
  // banner of a standing error.
  shownError_.reset();

  button_ = Gtk::manage(new AuthPrimaryButton(std::string(t().changePasswordButton), nullptr));
  column->pack_start(*button_, Gtk::PACK_SHRINK);
  refresh();
}

void ChangePasswordScreen::onNewPasswordEdited() {
  const PasswordStrength next = passwordStrength(newText_->get_text().raw());
  // Many edits keep the strength, such as "abcdefg1" becoming "Abcdefg1", both fair, and need no
  // refresh.
  if (next == strength_) return;
  strength_ = next;
  refresh();
}

void ChangePasswordScreen::refresh() {
  // The buffer's listener is connected in the constructor, so an edit can arrive while the widget
  // pointers are still null.
  if (!built()) return;
  const bool isBusy = action_.busy;
  current_->setEnabled(!isBusy);
  new_->setEnabled(!isBusy);
  repeat_->setEnabled(!isBusy);
  meter_->setStrength(strength_);
  meter_->set_visible(strength_ != PasswordStrength::empty);
  button_->setBusy(isBusy);
  button_->setAction(isBusy ? std::function<void()>() : [this] {
    work_ = submitPasswordChange();
    track(*work_);
  });
  if (action_.error != shownError_) {
    shownError_ = action_.error;
    for (auto* child : errorSlot_->get_children()) errorSlot_->remove(*child);
    if (shownError_) {
      auto* banner = Gtk::manage(new AuthErrorBanner(*shownError_));
      errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
      // Widgets start hidden, and this one joins a page that may already have been shown.
      banner->show_all();
    }
  }
}

async::Future<void> ChangePasswordScreen::submitPasswordChange() {
  if (action_.busy || !built()) co_return;
  // A form that fails leaves the busy flag and the previous error line as they were.
  if (!form_.validate()) co_return;
  // What the action needs is copied out of the screen, so it can finish after the screen is gone.
  // The container must outlive it.
  auto* c = &container();
  const std::string current = currentText_->get_text();
  const std::string next = newText_->get_text();
  const AppL* texts = &appL();
  auto running = runBusyAction(
      action_, alive(),
      [c, current, next]() -> async::Future<void> {
        // This lambda is a coroutine, so its captures stay in the function object; runBusyAction
        // holds that by value until the wait is over.
        auto changing = changePasswordAndSignOut(*c, current, next);
        co_await changing;
        // The desktop has no password manager to tell about the new password.
      },
      [texts](const ApiException& e) { return changePasswordErrorText(*texts, e); });
  co_await running;
}

}  // namespace qv
