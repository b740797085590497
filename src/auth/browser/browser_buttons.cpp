/*
 * Runs the Google and Telegram browser sign-ins and shows the buttons that start and cancel them.
 * A press stores a cancel token, whose presence is that provider's busy flag, tells the screen
 * through `changed`, and starts a coroutine that awaits the sign-in. When it ends, the coroutine
 * clears the token, calls `changed` again, and then shows a toast or opens the next screen. The
 * buttons hold no state of the sign-in: refresh reads the flags and sets labels and actions anew,
 * so it has to run after each change. The entry at the end keeps one press object while the button
 * rows come and go.
 */
#include "auth/browser/browser_buttons.h"

#include <utility>

#include "auth/browser/browser_session.h"
#include "auth/browser/browser_texts.h"
#include "auth/controls/auth_layout.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// Without a toast service the failure is dropped silently.
void failureToast(const std::optional<ToastService>& toasts, AppLanguage language, const std::exception_ptr& e) {
  if (toasts) showToast(*toasts, apiErrorMessage(*appLFor(language), e), {.tone = QuToastTone::failure});
}

}  // namespace

// Keeps only the container's address, so the container has to outlive this object.
BrowserSignInPress::BrowserSignInPress(state::ProviderContainer& container, AuthNavigation nav,
                                       std::function<void()> changed)
    : container_(&container), nav_(std::move(nav)), changed_(std::move(changed)) {}

// The token is set before changed_ runs, so the screen's refresh already finds the provider busy.
// Toasts and language are looked up from the button now, because the widget may be gone by the
// time the sign-in ends.
void BrowserSignInPress::continueWithGoogle(const Gtk::Widget& from) {
  if (google_) return;
  google_.emplace();
  if (changed_) changed_();
  last_ = runGoogle(maybeToastsOf(from), appLanguageOf(kitAppL(from)), &from);
  last_->detach();
}

// Checks its own flag alone: a running Google sign-in does not stop this call. What keeps the two
// apart on screen is refresh, which takes the action off the idle button.
void BrowserSignInPress::continueWithTelegram(const Gtk::Widget& from) {
  if (telegram_) return;
  telegram_.emplace();
  if (changed_) changed_();
  last_ = runTelegram(maybeToastsOf(from), appLanguageOf(kitAppL(from)), &from);
  last_->detach();
}

// Only signals the token. google_ stays set, and the button stays busy, until runGoogle resumes
// and clears it. Does nothing when no sign-in is running.
void BrowserSignInPress::cancelGoogle() {
  if (google_) google_->cancel("cancelled by the user");
}
void BrowserSignInPress::cancelTelegram() {
  if (telegram_) telegram_->cancel("cancelled by the user");
}

// Collects the outcome in locals inside the try and acts on it only after the flag is cleared.
// google_ must already be set, as it is dereferenced for the call.
async::Future<void> BrowserSignInPress::runGoogle(std::optional<ToastService> toasts, AppLanguage language,
                                                  const Gtk::Widget* where) {
  // Taken before the first suspension, since the screen may drop this object during the wait;
  // after the co_await, members are reached only through the locked pointer. This needs the object
  // to be owned by a shared_ptr: otherwise the lock fails and the flag is never cleared.
  std::weak_ptr<BrowserSignInPress> self = weak_from_this();
  std::optional<GoogleFinalizeResult> result;
  std::exception_ptr failure;
  try {
    auto signingIn = signInWithGoogle(*container_, {.cancel = *google_, .language = language, .where = where});
    result = co_await signingIn;
  } catch (const ApiException&) {
    failure = std::current_exception();
  } catch (...) {
    // Not the service's: nothing to show.
  }
  auto press = self.lock();
  if (!press) co_return;
  // Cleared before changed_, so that the refresh sees an idle provider, and before any toast or
  // navigation, so that neither happens while the screen still counts as busy.
  press->google_.reset();
  if (press->changed_) press->changed_();
  if (failure) {
    failureToast(toasts, language, failure);
  } else if (result && result->status == GoogleFinalizeStatus::linkRequired) {
    press->nav_.pushTo("/sign-in/google/link", *result);
  } else if (result && result->status == GoogleFinalizeStatus::registerRequired) {
    // Any other status opens nothing from here.
    press->nav_.pushTo("/sign-up/google", *result);
  }
}

async::Future<void> BrowserSignInPress::runTelegram(std::optional<ToastService> toasts, AppLanguage language,
                                                    const Gtk::Widget* where) {
  std::weak_ptr<BrowserSignInPress> self = weak_from_this();
  std::optional<TelegramFinalizeResult> result;
  std::exception_ptr failure;
  bool notOffered = false;
  try {
    auto signingIn = signInWithTelegram(*container_, {.cancel = *telegram_, .language = language, .where = where});
    result = co_await signingIn;
  } catch (const ApiNotImplementedException&) {
    // Has a handler of its own, ahead of the general one, so that a service without Telegram
    // sign-in gets the neutral toast and not the failure one.
    notOffered = true;
  } catch (const ApiException&) {
    failure = std::current_exception();
  } catch (...) {
    noteDropped("auth", "sign in with Telegram", std::current_exception());
  }
  auto press = self.lock();
  if (!press) co_return;
  press->telegram_.reset();
  if (press->changed_) press->changed_();
  if (notOffered) {
    if (toasts) {
      const BrowserTexts& t = browserTexts.pick(language);
      showToast(*toasts, std::string(t.telegramUnavailable), {.tone = QuToastTone::neutral});
    }
  } else if (failure) {
    failureToast(toasts, language, failure);
  } else if (result && result->status != TelegramFinalizeStatus::success) {
    // Unlike the Google path, which names its statuses, everything but success leads to sign-up
    // here, so a status added later would land there too.
    press->nav_.pushTo("/sign-up/telegram", *result);
  }
}

// Keeps the address of `texts`, which must outlive the row. Both buttons start without an action,
// so they do nothing until the first refresh.
BrowserSignInButtons::BrowserSignInButtons(std::shared_ptr<BrowserSignInPress> press, const BrowserTexts& texts,
                                           std::function<void()> onGone)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), press_(std::move(press)), texts_(&texts), onGone_(std::move(onGone)) {
  divider_ = Gtk::manage(new AuthOrDivider(std::string(texts.orDivider)));
  google_ = Gtk::manage(new AuthSecondaryButton({.pngPath = brandIconPngPath(BrandIcon::google)},
                                                std::string(texts.continueWithGoogle), false, nullptr));
  telegram_ = Gtk::manage(new AuthSecondaryButton({.pngPath = brandIconPngPath(BrandIcon::telegram)},
                                                  std::string(texts.continueWithTelegram), false, nullptr));
  pack_start(*divider_, Gtk::PACK_SHRINK);
  pack_start(*google_, Gtk::PACK_SHRINK);
  pack_start(*telegram_, Gtk::PACK_SHRINK);
}

// Runs while the row is being destroyed, so the callback may forget the row but must not use it.
BrowserSignInButtons::~BrowserSignInButtons() {
  if (onGone_) onGone_();
}

// A provider's own run outranks screenBusy: while Google waits the screen is busy too, yet its
// button keeps the cancel action and only the Telegram one loses its action.
void BrowserSignInButtons::refresh(bool screenBusy) {
  const bool googleRuns = press_->googleBusy();
  const bool telegramRuns = press_->telegramBusy();
  google_->setPressableWhileBusy(true);
  telegram_->setPressableWhileBusy(true);
  google_->setBusy(googleRuns);
  google_->setLabel(std::string(googleRuns ? texts_->cancel : texts_->continueWithGoogle));
  telegram_->setBusy(telegramRuns);
  telegram_->setLabel(std::string(telegramRuns ? texts_->cancel : texts_->continueWithTelegram));
  std::weak_ptr<BrowserSignInPress> press = press_;
  if (googleRuns) {
    google_->setAction([press] {
      if (auto p = press.lock()) p->cancelGoogle();
    });
  } else {
    // An empty function takes the action away. The other lambda uses `this`, which holds because
    // the button is a child of this box.
    google_->setAction(screenBusy ? std::function<void()>() : [press, this] {
      if (auto p = press.lock()) p->continueWithGoogle(*google_);
    });
  }
  if (telegramRuns) {
    telegram_->setAction([press] {
      if (auto p = press.lock()) p->cancelTelegram();
    });
  } else {
    telegram_->setAction(screenBusy ? std::function<void()>() : [press, this] {
      if (auto p = press.lock()) p->continueWithTelegram(*telegram_);
    });
  }
}

namespace {

// Owns the press object, so a running sign-in and its busy flag survive a rebuild of the buttons.
class BrowserEntry final : public BrowserSignInEntry {
 public:
  BrowserEntry(state::ProviderContainer& container, AuthNavigation nav, std::function<void()> changed)
      : press_(std::make_shared<BrowserSignInPress>(container, std::move(nav), std::move(changed))) {}
  // buttons_ is a plain pointer that the row itself clears on destruction. So the entry must
  // outlive the row, and the old row must be gone before a new one is built, or its end would
  // clear the pointer to the new one.
  Gtk::Widget* buildButtons(const Gtk::Widget& scope) override {
    buttons_ = new BrowserSignInButtons(press_, browserTextsOf(scope), [this] { buttons_ = nullptr; });
    return buttons_;
  }
  bool busy() const override { return press_->googleBusy() || press_->telegramBusy(); }
  void refresh(bool screenBusy) override {
    if (buttons_) buttons_->refresh(screenBusy);
  }

 private:
  std::shared_ptr<BrowserSignInPress> press_;
  BrowserSignInButtons* buttons_ = nullptr;
};

}  // namespace

BrowserSignInEntryFactory browserSignInEntryFactory() {
  return [](state::ProviderContainer& container, AuthNavigation nav, std::function<void()> changed) {
    return std::unique_ptr<BrowserSignInEntry>(new BrowserEntry(container, std::move(nav), std::move(changed)));
  };
}

}  // namespace qv
