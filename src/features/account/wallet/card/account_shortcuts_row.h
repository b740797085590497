#pragma once
// The row of account shortcuts under the balance card: the promo-code sheet, the referral
// programme and the gifts, three tiles of equal width.
//
//   auto* row = Gtk::manage(new AccountShortcutsRow(container, push));

#include <functional>
#include <string>

#include <gtkmm/box.h>

#include "features/account/wallet/card/balance_card.h"
#include "platform/state/state.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"

namespace qv {

// An icon badge over a one-line label (cut with an ellipsis) in a card that is one button.
class ShortcutTile : public SurfaceCard {
 public:
  ShortcutTile(std::string icon, std::function<void()> tap);
  void setLabel(const std::string& label) { label_.setText(label); }
  const std::string& labelText() const { return label_.plainText(); }

 private:
  ShortcutTile(Gtk::Box* column, std::string icon, std::function<void()> tap);
  PaletteLabel& label_;
};

class AccountShortcutsRow : public Gtk::Box {
 public:
  AccountShortcutsRow(state::ProviderContainer& container, PushRoute push);
  ShortcutTile& promoCode() { return *promo_; }
  ShortcutTile& invite() { return *invite_; }
  ShortcutTile& gifts() { return *gifts_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void applyTexts();
  state::ProviderContainer& container_;
  PushRoute push_;
  ShortcutTile* promo_;
  ShortcutTile* invite_;
  ShortcutTile* gifts_;
};

}  // namespace qv
