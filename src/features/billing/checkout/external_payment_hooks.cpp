/*
 * Builds the set of callbacks through which the purchase routine pays outside the wallet. Those
 * that need the sheet go through a weak reference, because they can be called after it has closed;
 * the others use only the container, which has to outlive the hooks.
 */
#include "features/billing/checkout/external_payment_hooks.h"

#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/checkout/payment_system_chooser.h"
#include "features/billing/payment_links/payment_link_policy.h"
#include "features/billing/payments/payments_api.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// The strings and target are taken by value so that they live in the coroutine's frame; references
// could dangle once it suspends for the API.
async::Future<CreatePaymentResponse> createFor(state::ProviderContainer* container, double amount, std::string systemId,
                                               PurchaseTarget target, std::string key) {
  auto building = container->read(paymentsApiProvider.future());
  std::shared_ptr<PaymentsApi> api = co_await building;
  auto creating = api->createPayment(std::move(key), std::move(systemId), target.purpose, amount,
                                     {target.tariffId, target.pricingPlanId, target.devicesCount, target.subscriptionId});
  co_return co_await creating;
}

}  // namespace

ExternalPaymentHooks externalPaymentHooksFor(const Gtk::Widget& sheet, state::ProviderContainer& container) {
  const WidgetRef ref(sheet);
  // Looked up now, while the sheet exists, because it is needed exactly when the sheet has gone.
  const std::string notOpened(kitTextsOf(sheet).linkOpenFailed);
  ExternalPaymentHooks hooks;
  hooks.chooseTopUp = [ref, &container](double amount) -> async::Future<std::optional<PaymentSystemInfo>> {
    Gtk::Widget* view = ref.get();
    // A sheet that still exists but is no longer shown must not raise a chooser either.
    if (!view || !ref.shown()) return async::makeReady(std::optional<PaymentSystemInfo>());
    return showPaymentSystemChooser(*view, container, amount);
  };
  hooks.createPayment = [&container](double amount, std::string systemId, PurchaseTarget target, std::string key) {
    return createFor(&container, amount, std::move(systemId), std::move(target), std::move(key));
  };
  hooks.openPaymentLink = [ref, notOpened](std::string url) -> async::Future<std::optional<std::string>> {
    Gtk::Widget* view = ref.get();
    if (!view) return async::makeReady(std::optional<std::string>(notOpened));
    return openPaymentLink(*view, std::move(url));
  };
  hooks.refreshAccount = [&container] { refreshWalletAfterPayment(container); };
  hooks.isMounted = [ref] { return ref.shown(); };
  return hooks;
}

}  // namespace qv
