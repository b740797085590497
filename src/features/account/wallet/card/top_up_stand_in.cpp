/*
 * Opens a bottom sheet over the given widget, with a header that can close it and a short
 * centred-icon style note below. Nothing is returned to the caller.
 */
#include "features/account/wallet/card/top_up_stand_in.h"

#include <gtkmm/box.h>

#include "features/account/wallet/card/wallet_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/palette_text.h"

namespace qv {

void openBalanceTopUpStandIn(const Gtk::Widget& context) {
  const WalletTexts& t = walletTexts.pick(findAppLOf(context));
  // The title is copied into the builder as its own string, so the builder does not depend on the
  // local reference.
  auto closed = showAppSheet<bool>(context, [title = std::string(t.topUp)](ModalCloser<bool> close) -> Gtk::Widget* {
    // Closing from the header passes nullopt, meaning the sheet ended without a result.
    auto* header = Gtk::manage(new SheetHeader(title, [close] { close(std::nullopt); }));
    auto* note = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    note->set_name("BalanceTopUpScreen");
    note->set_margin_top(24);
    note->set_margin_bottom(24);
    note->pack_start(*Gtk::manage(new IconGlyph("hourglass_empty", 40, &AppPalette::textFaint)), Gtk::PACK_SHRINK);
    auto* name = Gtk::manage(new PaletteLabel("BalanceTopUpScreen", {.size = 15, .weight = 600}));
    note->pack_start(*name, Gtk::PACK_SHRINK);
    return Gtk::manage(new SheetScrollBody({header, note}));
  });
  closed.detach();
}

}  // namespace qv
