/*
 * Turns the outcome of a purchase run into an inline error or a closed sheet with a toast, by the
 * type the variant holds.
 */
#include "features/billing/checkout/purchase_presenting.h"

#include <optional>

#include "ui/kit/toast.h"

namespace qv {

void presentPurchaseOutcome(const Gtk::Widget& context, const PurchaseOutcome& outcome,
                            const std::function<void(std::string)>& showInlineError,
                            const std::function<void()>& closeSheet) {
  if (const auto* failed = std::get_if<PurchaseFailed>(&outcome)) {
    showInlineError(failed->message);
    return;
  }
  std::optional<std::string> message;
  if (const auto* succeeded = std::get_if<PurchaseSucceeded>(&outcome)) message = succeeded->message;
  if (const auto* opened = std::get_if<PaymentOpened>(&outcome)) message = opened->message;
  // An outcome of none of the three types ends here: the sheet stays open and nothing is said.
  if (!message) return;
  // Taken before the sheet goes: the toast belongs to the window, not to the sheet.
  const std::optional<ToastService> toasts = maybeToastsOf(context);
  closeSheet();
  if (toasts) showToast(*toasts, *message);
}

}  // namespace qv
