/*
 * Picks one of two routes for a purchase and turns what happens there into one PurchaseOutcome.
 * The wallet route sends the sheet's request; the other asks for a payment system, has a payment
 * created for the shortfall and opens its link. An ApiException from either request leaves its
 * catch block as a StepFailure and meets one shared ending, which decides whether the guard keeps
 * its keys for a repeat or drops them. The guard is updated before the sheet is checked for being
 * mounted, so a closed sheet changes what is shown but not what is remembered.
 */
#include "features/billing/purchase/purchase_engine.h"

#include <exception>
#include <utility>

#include "features/billing/purchase/purchase_money.h"
#include "features/billing/purchase/purchase_texts.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"

namespace qv {

namespace {

// Tells the shared ending which request failed, and so which text is shown and which mark the
// guard gets.
enum class Phase { purchase, payment };

// The failure of a step, kept past its catch block: nothing may be awaited inside one.
struct StepFailure {
  // Holds the original exception, so that a later rethrow still finds its ApiException type.
  std::exception_ptr error;
  Phase phase = Phase::purchase;
};

// An unset isMounted counts as a closed sheet, so nothing is shown or refreshed for it.
bool mounted(const ExternalPaymentHooks& hooks) { return hooks.isMounted && hooks.isMounted(); }

void resetKeys(PurchaseGuard& guard) {
  guard.purchaseKey = {};
  guard.paymentKey = {};
}

// The outcome of the payment route once the service answered.
async::Future<PurchaseOutcome> openCreatedPayment(const CreatePaymentResponse& response, const PurchaseTexts& t,
                                                  const ExternalPaymentHooks& hooks) {
  // Only a payment the service says it made is opened: a refusal may still carry a link.
  if (response.success && response.paymentUrl && !response.paymentUrl->empty()) {
    // Checked before the link is handed over, so a sheet closed meanwhile opens no browser page,
    // and again after the wait, when the sheet may have gone.
    if (!mounted(hooks)) co_return PurchaseSettled{};
    auto opening = hooks.openPaymentLink(*response.paymentUrl);
    const std::optional<std::string> error = co_await opening;
    if (!mounted(hooks)) co_return PurchaseSettled{};
    if (!error) co_return PaymentOpened{std::string(t.paymentOpened)};
    co_return PurchaseFailed{*error};
  }
  // Reached by a refusal, a missing link and an empty one alike; the service's own message wins
  // over the stock text.
  co_return PurchaseFailed{response.message.value_or(std::string(t.missingPaymentLink))};
}

}  // namespace

std::string toString(const PurchaseOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, PurchaseSucceeded>) return "PurchaseSucceeded(message: " + o.message + ")";
        if constexpr (std::is_same_v<T, PaymentOpened>) return "PaymentOpened(message: " + o.message + ")";
        if constexpr (std::is_same_v<T, PurchaseFailed>) return "PurchaseFailed(message: " + o.message + ")";
        return "PurchaseSettled()";
      },
      outcome);
}

// Leaves the idempotency keys alone: callers reset the holder that was answered, or both.
void clearAmbiguousPurchase(PurchaseGuard& guard) {
  guard.pendingUseBonus.reset();
  guard.paymentAmbiguous = false;
}

http::Request idempotencyOptions(const std::optional<std::string>& key) {
  http::Request options;
  if (key) options.headers.set("X-Idempotency-Key", *key);
  return options;
}

bool isAmbiguousPurchaseError(const std::exception& error) {
  const auto* api = dynamic_cast<const ApiException*>(&error);
  if (!api) return false;
  // There is no default label, so a compiler that checks enum switches can point at a kind added
  // later; the return below covers values outside the list.
  switch (api->kind()) {
    case ApiErrorKind::client: return api->status() == 409;
    case ApiErrorKind::server: return true;
    case ApiErrorKind::timeout:
    case ApiErrorKind::noConnection: return true;
    case ApiErrorKind::connectTimeout:
    case ApiErrorKind::unauthorized:
    case ApiErrorKind::notImplemented: return false;
  }
  return false;
}

std::string purchaseFailureText(const AppL& texts, const std::exception& error, bool external) {
  if (isAmbiguousPurchaseError(error)) {
    const PurchaseTexts& t = purchaseTexts.pick(texts);
    return std::string(external ? t.paymentNoAnswer : t.purchaseNoAnswer);
  }
  return apiErrorMessage(texts, error);
}

async::Future<PurchaseOutcome> runPurchase(std::shared_ptr<PurchaseGuard> guard, PurchaseTarget target,
                                           const AppL& texts, std::function<void(bool)> setBusy,
                                           std::function<void()> refreshSubscriptions, DoPurchase doPurchase,
                                           double price, bool useBonus, WalletBalances wallet,
                                           ExternalPaymentHooks hooks, std::function<async::Future<bool>()> lateCheck) {
  // Returns before BusyRelease exists, so a refused press cannot clear the flag of the run in
  // flight. Nothing is awaited between the test and the set.
  if (guard->busy) co_return PurchaseSettled{};
  guard->busy = true;
  setBusy(true);
  // The table outlives the run whatever happens to the sheet that passed it.
  const std::shared_ptr<const AppL> table = loadAppL(texts.localeName());
  const PurchaseTexts& t = purchaseTexts.pick(*table);

  // Clears busy on every way out, errors that are no ApiException included.
  struct BusyRelease {
    // The run's own share of the guard, while the two pointers refer to parameters in the
    // coroutine frame, which outlive this local.
    std::shared_ptr<PurchaseGuard> guard;
    const ExternalPaymentHooks* hooks;
    const std::function<void(bool)>* setBusy;
    ~BusyRelease() {
      guard->busy = false;
      if (mounted(*hooks)) (*setBusy)(false);
    }
  } release{guard, &hooks, &setBusy};

  bool useBonusSent = false;
  bool walletRoute = false;
  if (guard->pendingUseBonus) {
    // A purchase that got no answer is repeated as it was sent, whatever the wallet says now.
    useBonusSent = *guard->pendingUseBonus;
    walletRoute = true;
  } else {
    // With a price of 300, a balance of 100 and 250 bonuses switched on, the wallet pays; with the
    // switch off the balance falls 200 short and the payment route is taken.
    const BonusSplit split = splitPriceWithBonuses(useBonus, wallet.balance, wallet.bonus, price);
    useBonusSent = split.bonusUsed;
    walletRoute = wallet.balance >= split.payFromBalance;
  }

  std::optional<StepFailure> failure;
  if (walletRoute) {
    std::optional<std::string> message;
    try {
      // The holder goes by reference, so the key the sheet draws stays in the guard for a repeat.
      auto buying = doPurchase(useBonusSent, guard->purchaseKey);
      message = co_await buying;
    } catch (const ApiException&) {
      failure = StepFailure{std::current_exception(), Phase::purchase};
    }
    if (!failure) {
      // Answered, so the key is spent. This comes before the mounted check, or a closed sheet
      // would leave an old key behind.
      guard->purchaseKey = {};
      clearAmbiguousPurchase(*guard);
      if (!mounted(hooks)) co_return PurchaseSettled{};
      refreshSubscriptions();
      hooks.refreshAccount();
      co_return PurchaseSucceeded{std::move(*message)};
    }
  } else {
    // Counted from the balance alone: 300 against a balance of 0 and 250 bonuses asks for 300. The
    // same amount goes to the choice, the key and the request.
    const double amount = shortfallAmount(price, wallet.balance);
    std::optional<PaymentSystemInfo> system;
    std::exception_ptr choiceFailure;
    try {
      auto choosing = hooks.chooseTopUp(amount);
      system = co_await choosing;
    } catch (const ApiException&) {
      choiceFailure = std::current_exception();
    }
    if (choiceFailure) {
      // Nothing was sent: no purchase to repeat and no key to give up, only the error to show.
      if (!mounted(hooks)) co_return PurchaseSettled{};
      co_return PurchaseFailed{apiErrorMessage(*table, choiceFailure)};
    }
    if (!system || !mounted(hooks)) co_return PurchaseSettled{};
    const std::string key = idempotencyKeyFor(guard->paymentKey, PaymentKeyPayload{system->id, amount, target});
    std::optional<CreatePaymentResponse> response;
    try {
      auto creating = hooks.createPayment(amount, system->id, target, key);
      response = co_await creating;
    } catch (const ApiException&) {
      failure = StepFailure{std::current_exception(), Phase::payment};
    }
    if (!failure) {
      // Any answer ends this request, a refusal included, so the next press sends a new one.
      guard->paymentKey = {};
      clearAmbiguousPurchase(*guard);
      auto opening = openCreatedPayment(*response, t, hooks);
      co_return co_await opening;
    }
  }

  // An ApiException of the purchase or the payment phase.
  const bool paymentPhase = failure->phase == Phase::payment;
  bool ambiguous = false;
  std::string failureText;
  try {
    // Rethrown to get a typed reference back; both places that fill the failure caught an
    // ApiException, so this handler takes it.
    std::rethrow_exception(failure->error);
  } catch (const ApiException& e) {
    ambiguous = isAmbiguousPurchaseError(e);
    failureText = purchaseFailureText(*table, e, paymentPhase);
  }
  if (ambiguous) {
    // Both holders keep their keys: the next press repeats the unanswered request.
    if (paymentPhase) {
      guard->paymentAmbiguous = true;
    } else {
      guard->pendingUseBonus = useBonusSent;
    }
  } else {
    // A definite failure leaves nothing to repeat, so the key of the other route goes too.
    resetKeys(*guard);
    clearAmbiguousPurchase(*guard);
  }
  if (!mounted(hooks)) co_return PurchaseSettled{};
  if (ambiguous) {
    // The service may have acted although its answer was lost, so the lists are read again even as
    // a failure is reported.
    refreshSubscriptions();
    hooks.refreshAccount();
    if (!paymentPhase && lateCheck) {
      bool appeared = false;
      try {
        auto checking = lateCheck();
        appeared = co_await checking;
      } catch (...) {
        // A check that fails proves nothing either way.
        appeared = false;
      }
      if (appeared) {
        // The purchase did go through, so a kept key would tie the next purchase to this one.
        guard->purchaseKey = {};
        clearAmbiguousPurchase(*guard);
        if (!mounted(hooks)) co_return PurchaseSettled{};
        co_return PurchaseSucceeded{std::string(t.lateSuccess)};
      }
      if (!mounted(hooks)) co_return PurchaseSettled{};
    }
  }
  co_return PurchaseFailed{std::move(failureText)};
}

}  // namespace qv
