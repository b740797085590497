#pragma once
// The balance top-up sheet: the amount (149 to start with), the sum the balance will come to,
// five preset amounts and the pay button. Paying closes the sheet first, then asks for the
// payment system and opens the payment page; what follows is told in toasts of the window,
// which outlives the sheet. Every press makes a payment of its own (a new key each time).
//
//   auto closed = showBalanceTopUp(*this, container);

#include <functional>
#include <optional>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "features/billing/topup/top_up_controls.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"

namespace qv {

class PromoCodeExpander;

class BalanceTopUpScreen : public SheetScrollBody {
 public:
  // The header's title is in `language`, the language of the window it opens over.
  BalanceTopUpScreen(state::ProviderContainer& container, ModalCloser<bool> close, AppLanguage language);

  double amount() const;
  TopUpAmountField& amountField() { return *field_; }
  const std::vector<AmountPresetChip*>& presets() const { return presets_; }
  PrimaryButton& payButton() { return *pay_; }
  PromoCodeExpander& promoCode() { return *promo_; }
  SheetHeader& header() { return *header_; }
  // The line under the field; empty (still one line high) when it says nothing.
  const std::string& afterTopUpText() const { return after_->plainText(); }
  PaletteLabel& afterTopUpLabel() { return *after_; }
  // Given the work of a press as it starts, which outlives the sheet (the sheet may be gone by
  // then); without one the work runs on by itself.
  std::function<void(async::Future<void>)> onWork;

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  friend void topUpBalance(BalanceTopUpScreen& sheet);
  void redraw();
  void choosePreset(double value);

  state::ProviderContainer& container_;
  ModalCloser<bool> close_;
  Glib::RefPtr<Gtk::EntryBuffer> text_;
  SheetHeader* header_;
  TopUpAmountField* field_;
  PaletteLabel* after_;
  std::vector<AmountPresetChip*> presets_;
  PromoCodeExpander* promo_;
  PrimaryButton* pay_;
  async::Subscription session_;
  async::Subscription wallet_;
};

// The pay button's action: nothing unless the amount is above 0.
void topUpBalance(BalanceTopUpScreen& sheet);

async::Future<std::optional<bool>> showBalanceTopUp(const Gtk::Widget& context, state::ProviderContainer& container);

}  // namespace qv
