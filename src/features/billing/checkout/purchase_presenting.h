#pragma once
// How a purchase sheet shows the outcome of a run: a failure stands in the sheet; a success or
// an opened payment page closes the sheet and says so in a toast of the window, which outlives
// the sheet. Only while the sheet is still on screen.
//
//   if (alive) presentPurchaseOutcome(*this, outcome, [this](std::string text) { showError(text); }, close);

#include <functional>
#include <string>

#include "features/billing/purchase/purchase_engine.h"

namespace Gtk {
class Widget;
}

namespace qv {

void presentPurchaseOutcome(const Gtk::Widget& context, const PurchaseOutcome& outcome,
                            const std::function<void(std::string)>& showInlineError,
                            const std::function<void()>& closeSheet);

}  // namespace qv
