#pragma once
// Getting the user from a tap on "Link Telegram" into the bot: a bot link (after the password,
// when the account needs it), opened in Telegram or, when that fails, copied with a toast.
//
//   class BotCard : public Gtk::Box, public TelegramLinkHost { ... };   // its busy flag and spinner
//   startTelegramLink(card, container);                                 // the card's tap

#include <functional>
#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/entrybuffer.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/dialogs.h"

namespace qv {

class AppL;
class BusySheetGuard;
class CurrentPasswordBlock;
class DialogActionButton;

// A card that starts the link: the widget its dialogs and toasts belong to, and its busy flag.
class TelegramLinkHost {
 public:
  virtual ~TelegramLinkHost() = default;
  virtual Gtk::Widget& linkContext() = 0;
  virtual bool linkBusy() const = 0;
  virtual void setLinkBusy(bool busy) = 0;
  // False once the card is gone.
  virtual async::AliveHandle linkAlive() const = 0;
};

// The bot link to open, or none (the dialog was cancelled, or the screen went).
async::Future<std::optional<std::string>> runTelegramLinkFlow(const Gtk::Widget& context,
                                                              state::ProviderContainer& container);

// Opens an https or Telegram link; otherwise, while the screen is shown, copies it and says so.
async::Future<void> openTelegramLinkOrCopy(const Gtk::Widget& context, std::string link);

// The tap of a card's "Link Telegram": nothing while busy; the flow; the link opened; a
// failure as a toast.
async::Future<void> runTelegramLinkHandler(TelegramLinkHost& card, state::ProviderContainer& container);
// The subscriptions screen's bot card.
async::Future<void> startTelegramLink(TelegramLinkHost& card, state::ProviderContainer& container);

// The password that confirms the link; closes with the bot link (none: cancelled, or the
// service answered without one).
class TelegramPasswordDialog : public Gtk::Box {
 public:
  TelegramPasswordDialog(state::ProviderContainer& container, const AppL* texts, ModalCloser<std::string> close);
  ~TelegramPasswordDialog() override;

  CurrentPasswordBlock& passwordBlock() { return *block_; }
  DialogActionButton& cancelButton() { return *cancel_; }
  bool busy() const { return busy_; }

 private:
  async::Future<void> submitTelegramPassword();
  void setBusy(bool busy);

  state::ProviderContainer* container_;
  ModalCloser<std::string> close_;
  Glib::RefPtr<Gtk::EntryBuffer> controller_;
  bool busy_ = false;
  BusySheetGuard* guard_ = nullptr;
  CurrentPasswordBlock* block_ = nullptr;
  DialogActionButton* cancel_ = nullptr;
  std::optional<async::Future<void>> work_;
  async::AliveToken alive_;
};

}  // namespace qv
