#pragma once
// "Continue with Google" and "Continue with Telegram" with the "or" divider above them, as the
// sign-in and registration screens show them, and the press handlers behind them. Each screen
// owns one BrowserSignInPress with its own two busy flags; the buttons are rebuilt with the
// screen's content and read the flags from it.
//
// While a press runs, its button stays pressable as "Cancel": that ends the wait for the
// browser as a cancelled sign-in and frees the port at once.

#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/box.h>

#include "auth/controls/auth_buttons.h"
#include "auth/email/browser_entry.h"
#include "ui/kit/toast.h"
#include "auth/email/email_screen_base.h"
#include "platform/async/cancel_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"

namespace qv {

struct BrowserTexts;

class BrowserSignInPress : public std::enable_shared_from_this<BrowserSignInPress> {
 public:
  // `changed` runs whenever a flag changes, for the screen to refresh.
  BrowserSignInPress(state::ProviderContainer& container, AuthNavigation nav, std::function<void()> changed);

  bool googleBusy() const { return google_.has_value(); }
  bool telegramBusy() const { return telegram_.has_value(); }

  // The press handlers; `from` is the button (its window launches the browser and holds the
  // toasts). A press while that flag is set does nothing.
  void continueWithGoogle(const Gtk::Widget& from);
  void continueWithTelegram(const Gtk::Widget& from);
  // Ends the running wait of that provider.
  void cancelGoogle();
  void cancelTelegram();

  // The last press's work, for tests.
  const std::optional<async::Future<void>>& lastPress() const { return last_; }

 private:
  async::Future<void> runGoogle(std::optional<ToastService> toasts, AppLanguage language, const Gtk::Widget* where);
  async::Future<void> runTelegram(std::optional<ToastService> toasts, AppLanguage language, const Gtk::Widget* where);

  state::ProviderContainer* container_;
  AuthNavigation nav_;
  std::function<void()> changed_;
  std::optional<async::CancelToken> google_, telegram_;
  std::optional<async::Future<void>> last_;
};

class BrowserSignInButtons : public Gtk::Box {
 public:
  BrowserSignInButtons(std::shared_ptr<BrowserSignInPress> press, const BrowserTexts& texts,
                       std::function<void()> onGone = {});
  ~BrowserSignInButtons() override;
  // `screenBusy`: the screen's busy (the session's sign-in in progress or either flag).
  void refresh(bool screenBusy);

  AuthOrDivider& divider() { return *divider_; }
  AuthSecondaryButton& googleButton() { return *google_; }
  AuthSecondaryButton& telegramButton() { return *telegram_; }

 private:
  std::shared_ptr<BrowserSignInPress> press_;
  const BrowserTexts* texts_;
  std::function<void()> onGone_;
  AuthOrDivider* divider_ = nullptr;
  AuthSecondaryButton* google_ = nullptr;
  AuthSecondaryButton* telegram_ = nullptr;
};

// What the sign-in and registration screens are bound to at start-up.
BrowserSignInEntryFactory browserSignInEntryFactory();

}  // namespace qv
