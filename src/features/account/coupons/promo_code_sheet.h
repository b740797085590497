#pragma once
// The promo-code bottom sheet: its title, a line on what a code gives, and the promo-code
// field with the keyboard focus. It has no button of its own and stays open after a code is
// applied; the user closes it (a tap outside, Escape, a drag down).
//
//   auto closed = showPromoCodeSheet(*this, container);   // completes when it is closed

#include <optional>

#include "features/account/coupons/promo_code_field.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/cards.h"

namespace qv {

class PromoCodeSheet : public SheetScrollBody {
 public:
  explicit PromoCodeSheet(state::ProviderContainer& container);
  PromoCodeField& field() { return *field_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void applyTexts();
  PaletteLabel* title_;
  PaletteLabel* prompt_;
  PromoCodeField* field_;
};

async::Future<std::optional<bool>> showPromoCodeSheet(const Gtk::Widget& context, state::ProviderContainer& container);

}  // namespace qv
