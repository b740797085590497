/*
 * Builds three tiles of equal width and gives each its tap action: the first opens a sheet over
 * the row, the other two hand a path to the push callback. The tiles are created with empty
 * labels. applyTexts fills them at the end of construction and again when the row's place in the
 * widget tree changes, because the language is looked up through the widget.
 */
#include "features/account/wallet/card/account_shortcuts_row.h"

#include "features/account/coupons/promo_code_sheet.h"
#include "features/account/wallet/card/wallet_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/badges.h"

namespace qv {

// ---- ShortcutTile ----

ShortcutTile::ShortcutTile(std::string icon, std::function<void()> tap)
    : ShortcutTile(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8)), std::move(icon), std::move(tap)) {}

// The base card needs its content at once, before any member exists, so the public constructor
// creates the column and passes it here to be filled.
ShortcutTile::ShortcutTile(Gtk::Box* column, std::string icon, std::function<void()> tap)
    : SurfaceCard(*column, {.insetH = 8, .insetV = 14, .tap = std::move(tap)}),
      label_(*Gtk::manage(new PaletteLabel("", {.size = 13, .weight = 600}))) {
  set_name("ShortcutTile");
  auto* badge = Gtk::manage(new IconBadge(std::move(icon), {.size = 40}));
  badge->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*badge, Gtk::PACK_SHRINK);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.set_max_width_chars(1);  // the tile's width decides, not the text's
  column->pack_start(label_, Gtk::PACK_SHRINK);
  column->show_all();
}

// ---- AccountShortcutsRow ----

AccountShortcutsRow::AccountShortcutsRow(state::ProviderContainer& container, PushRoute push)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), container_(container), push_(std::move(push)) {
  set_name("AccountShortcutsRow");
  set_homogeneous(true);
  promo_ = Gtk::manage(new ShortcutTile("confirmation_number", [this] {
    // The sheet's result is not used here, so its future is detached and the tap returns at once.
    auto closed = showPromoCodeSheet(*this, container_);
    closed.detach();
  }));
  invite_ = Gtk::manage(new ShortcutTile("person_add", [this] {
    // An empty push makes the tap do nothing; calling an empty std::function would throw.
    if (push_) push_("/referrals");
  }));
  gifts_ = Gtk::manage(new ShortcutTile("card_giftcard", [this] {
    if (push_) push_("/gifts");
  }));
  promo_->set_name("ShortcutTilePromoCode");
  invite_->set_name("ShortcutTileInvite");
  gifts_->set_name("ShortcutTileGifts");
  for (ShortcutTile* tile : {promo_, invite_, gifts_}) pack_start(*tile, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  show_all_children();
}

void AccountShortcutsRow::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

// Writes through all three tile pointers, so the constructor may call it only after creating them.
void AccountShortcutsRow::applyTexts() {
  const WalletTexts& t = walletTexts.pick(findAppLOf(*this));
  promo_->setLabel(std::string(t.promoCode));
  invite_->setLabel(std::string(t.invite));
  gifts_->setLabel(std::string(t.gifts));
}

}  // namespace qv
