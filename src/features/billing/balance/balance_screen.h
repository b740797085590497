#pragma once
// The screen of "/balance": the balance card (a placeholder block while nobody is signed
// in), the account shortcuts, and "Recent activity", the payment history by day, in a list
// that a pull refreshes (the user and the history together). With `openPromo` the promo-code
// sheet opens over it once it has been drawn.
//
//   auto* screen = new BalanceScreen(container, route.queryParameter("promo") == "1", push);

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/wallet/card/account_shortcuts_row.h"
#include "features/account/wallet/card/balance_card.h"
#include "features/billing/balance/payment_history_list.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/status_views.h"

namespace qv {

class BalanceScreen : public Gtk::Box {
 public:
  BalanceScreen(state::ProviderContainer& container, bool openPromo, PushRoute push);
  ~BalanceScreen() override;

  bool openPromo() const { return openPromo_; }
  PaletteLabel& titleLabel() { return title_; }
  BalanceCard* balanceCard() const { return card_; }
  SkeletonBox* cardPlaceholder() const { return placeholder_; }
  AccountShortcutsRow& shortcuts() { return *shortcuts_; }
  PaymentHistoryList& history() { return *history_; }
  RefreshIndicatorFrame& refreshFrame() { return *refresh_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  // What a pull runs: the user read again and the history reloaded, at the same time.
  async::Future<void> refresh();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void showUser();

  state::ProviderContainer& container_;
  bool openPromo_;
  PushRoute push_;
  bool filled_ = false;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box cardSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  BalanceCard* card_ = nullptr;
  SkeletonBox* placeholder_ = nullptr;
  AccountShortcutsRow* shortcuts_ = nullptr;
  MonoCaption* recent_ = nullptr;
  PaymentHistoryList* history_ = nullptr;
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  async::Subscription session_;
};

// Wraps the balance screen of a route with "promo=1": after the first frame it has drawn, it
// opens the promo-code sheet over it, once for this screen.
class PromoSheetLauncher : public Gtk::Bin {
 public:
  PromoSheetLauncher(state::ProviderContainer& container, Gtk::Widget& child);
  ~PromoSheetLauncher() override;
  bool launched() const { return launched_; }

 protected:
  void on_map() override;

 private:
  state::ProviderContainer& container_;
  bool asked_ = false;
  bool launched_ = false;
  guint tick_ = 0;
};

// The route's page: the screen, wrapped in the launcher when `openPromo`.
Gtk::Widget* balanceRoutePage(state::ProviderContainer& container, bool openPromo, PushRoute push);

}  // namespace qv
