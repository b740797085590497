#pragma once
// The collapsed "Have a promo code?" line of the purchase sheets: a tap opens the promo code
// field under it (without taking the keyboard focus) and a second tap folds it away. The chevron
// turns over 180 ms and the block grows or shrinks over 200 ms, both at once when animations
// are off. The field is made on the first opening and lives as long as the sheet.
//
//   auto* promo = Gtk::manage(new PromoCodeExpander(container));

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "features/account/coupons/promo_code_field.h"
#include "features/billing/checkout/eased_value.h"
#include "platform/state/state.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/palette_text.h"

namespace qv {

class PromoCodeExpander : public Gtk::Box {
 public:
  static constexpr std::chrono::milliseconds kChevronTurn{180};
  static constexpr std::chrono::milliseconds kBlockResize{200};

  explicit PromoCodeExpander(state::ProviderContainer& container);

  bool expanded() const { return expanded_; }
  // The header line's action.
  void toggle();
  Gtk::Button& header() { return header_; }
  // The block under the line: its height follows `blockFraction` of the field's.
  Gtk::Bin& block();
  double blockFraction() const;
  // None until the block was first opened.
  PromoCodeField* field() { return field_; }
  // The chevron's turn: 0 pointing down, 0.5 pointing up.
  double chevronTurns() const { return chevron_.value(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  state::ProviderContainer& container_;
  bool expanded_ = false;
  Gtk::Button header_;
  Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph ticket_;
  PaletteLabel title_;
  TurnsBox chevron_;
  IconGlyph chevronIcon_;
  EasedValue turn_{chevron_, 0};
  class Block;
  Block* block_;
  PromoCodeField* field_ = nullptr;
};

}  // namespace qv
