#pragma once
// The hooks a purchase sheet hands the purchase routine for paying through the browser: the
// payment-system choice over the sheet, payment creation through the payments endpoints, the
// link opened from the sheet, and the wallet read again afterwards.
//
//   auto running = runPurchase(guard, target, texts, ..., externalPaymentHooksFor(*this, container));

#include <gtkmm/widget.h>

#include "features/billing/purchase/purchase_engine.h"
#include "platform/state/state.h"

namespace qv {

// `sheet` is looked at only while it lives: a choice or link asked for after it went answers
// none (no system) or the kit's link failure text, and isMounted tells the routine so first.
ExternalPaymentHooks externalPaymentHooksFor(const Gtk::Widget& sheet, state::ProviderContainer& container);

}  // namespace qv
