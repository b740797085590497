#pragma once
// The one routine every purchase sheet runs: it pays from the wallet (balance, and bonuses
// when switched on) through the sheet's own request, or has the service create a payment for
// the shortfall and opens its page in the browser. One run at a time per sheet; a request
// that got no answer keeps its idempotency key, so that pressing again repeats it rather than
// buying twice.
//
//   auto guard = std::make_shared<PurchaseGuard>();           // one per sheet, for its life
//   auto running = runPurchase(guard, target, appLOf(*this), setBusy, reload, doPurchase,
//                              price, useBonus, container.read(walletBalancesProvider), hooks);
//   PurchaseOutcome outcome = co_await running;
//   if (alive) presentPurchaseOutcome(*this, outcome, showError, close);

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "features/account/wallet/wallet_balances.h"
#include "features/billing/state/purchase_target.h"
#include "platform/async/future.h"
#include "platform/http/request.h"
#include "service/models/billing/payment_records.h"
#include "shell/l10n/idempotency.h"

namespace qv {

class AppL;

// What makes two wallet purchases of a sheet the same request: its ids, counts and flags.
using WalletPurchasePayload = nlohmann::json;

// What makes two payment requests the same: the system, the amount and what it is for.
struct PaymentKeyPayload {
  std::string systemId;
  double amount = 0;
  PurchaseTarget target;
  bool operator==(const PaymentKeyPayload&) const = default;
};

// The purchase state of one sheet, for as long as the sheet lives; shared with a run in
// flight, which may outlive the sheet.
struct PurchaseGuard {
  IdempotencyKeyHolder<WalletPurchasePayload> purchaseKey;
  IdempotencyKeyHolder<PaymentKeyPayload> paymentKey;
  bool busy = false;
  // The bonus decision of a wallet purchase that got no answer: the next run repeats it.
  std::optional<bool> pendingUseBonus;
  // A payment request got no answer.
  bool paymentAmbiguous = false;

  // A sheet's choices are locked while its purchase runs (`sheetBusy`) or while an unanswered
  // one must be repeated as it was.
  bool locksChoices(bool sheetBusy) const { return sheetBusy || pendingUseBonus.has_value() || paymentAmbiguous; }
};

struct PurchaseSucceeded {
  std::string message;
  bool operator==(const PurchaseSucceeded&) const = default;
};
struct PaymentOpened {
  std::string message;
  bool operator==(const PaymentOpened&) const = default;
};
struct PurchaseFailed {
  std::string message;
  bool operator==(const PurchaseFailed&) const = default;
};
// Nothing to show: refused while a run was in flight, the choice of a system dismissed, or
// the sheet closed meanwhile.
struct PurchaseSettled {
  bool operator==(const PurchaseSettled&) const = default;
};
using PurchaseOutcome = std::variant<PurchaseSucceeded, PaymentOpened, PurchaseFailed, PurchaseSettled>;
std::string toString(const PurchaseOutcome& outcome);

// What the routine uses besides the sheet's own callbacks.
struct ExternalPaymentHooks {
  // The chosen system, or none when the user dismissed the choice.
  std::function<async::Future<std::optional<PaymentSystemInfo>>(double amount)> chooseTopUp;
  // Throws ApiException on failure.
  std::function<async::Future<CreatePaymentResponse>(double amount, std::string systemId, PurchaseTarget target,
                                                     std::string idempotencyKey)>
      createPayment;
  // None when a handler took the link, else the text to show.
  std::function<async::Future<std::optional<std::string>>(std::string url)> openPaymentLink;
  // The user's balances and the payment history read again; fire and forget.
  std::function<void()> refreshAccount;
  std::function<bool()> isMounted;
};

// The sheet's wallet request: sends `useBonus` (the run's decision, not the switch) with the
// key of `idempotencyKeyFor(purchaseKey, payload)` through idempotencyOptions, and answers the
// success text; an ApiException escapes. It never resets the holder.
using DoPurchase =
    std::function<async::Future<std::string>(bool useBonus, IdempotencyKeyHolder<WalletPurchasePayload>& purchaseKey)>;

async::Future<PurchaseOutcome> runPurchase(std::shared_ptr<PurchaseGuard> guard, PurchaseTarget target,
                                           const AppL& texts, std::function<void(bool)> setBusy,
                                           std::function<void()> refreshSubscriptions, DoPurchase doPurchase,
                                           double price, bool useBonus, WalletBalances wallet,
                                           ExternalPaymentHooks hooks,
                                           std::function<async::Future<bool>()> lateCheck = nullptr);

void clearAmbiguousPurchase(PurchaseGuard& guard);

// Options carrying the one header "X-Idempotency-Key"; none for no key.
http::Request idempotencyOptions(const std::optional<std::string>& key);

// An answer that may have been lost after the service acted: a 409, any server-side failure,
// or a time-out or lost connection once connected. A connect time-out never reached it.
bool isAmbiguousPurchaseError(const std::exception& error);

// The ambiguous texts, else the error's own user text; `external` for a payment request.
std::string purchaseFailureText(const AppL& texts, const std::exception& error, bool external = false);

}  // namespace qv
