#pragma once
// What the balance card's Top up opens until the top-up screen of the plans and payments area
// lands (the start binds it to balanceTopUpOpenerProvider): a bottom sheet titled "Top up" that
// names that screen, like the pending pages of the router.

#include <gtkmm/widget.h>

namespace qv {

void openBalanceTopUpStandIn(const Gtk::Widget& context);

}  // namespace qv
