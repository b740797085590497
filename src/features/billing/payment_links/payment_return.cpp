#include "features/billing/payment_links/payment_return.h"

#include <exception>
#include <memory>
#include <utility>

#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/payments/payments_api.h"
#include "features/subscriptions/state/subscription_state.h"
#include "shell/log/app_log.h"

namespace qv {

std::string_view toString(PaymentReturnToast toast) {
  switch (toast) {
    case PaymentReturnToast::none: return "PaymentReturnToast.none";
    case PaymentReturnToast::received: return "PaymentReturnToast.received";
    case PaymentReturnToast::pending: return "PaymentReturnToast.pending";
    case PaymentReturnToast::notCompleted: return "PaymentReturnToast.notCompleted";
  }
  return "PaymentReturnToast.?";
}

std::string_view paymentReturnText(PaymentReturnToast toast, const PaymentLinkTexts& texts) {
  switch (toast) {
    case PaymentReturnToast::none: return {};
    case PaymentReturnToast::received: return texts.received;
    case PaymentReturnToast::pending: return texts.pending;
    case PaymentReturnToast::notCompleted: return texts.notCompleted;
  }
  return {};
}

bool isPaymentReturnLink(const AppLink& link) { return link.scheme == kAppLinkScheme && link.host == kPaymentCompleteHost; }

PaymentReturnToast unconfirmedPaymentToast(const std::optional<std::string>& status) {
  if (status == "success" || status == "pending") return PaymentReturnToast::pending;
  return PaymentReturnToast::notCompleted;
}

async::Future<PaymentReturn> resolvePaymentReturn(state::ProviderContainer& container, std::set<std::int64_t> ids,
                                                  std::optional<std::string> status) {
  if (ids.empty()) co_return PaymentReturn{};
  std::set<std::int64_t> confirmed;
  try {
    auto building = container.read(paymentsApiProvider.future());
    std::shared_ptr<PaymentsApi> api = co_await building;
    auto fetching = api->fetchPaymentHistory(0);
    const PaymentHistoryResponse page = co_await fetching;
    for (const auto& payment : page.payments)
      if (payment.status == "success" && ids.count(payment.id) > 0) confirmed.insert(payment.id);
  } catch (const std::exception& e) {
    // Not the user's concern: the link's own status speaks instead.
    appLogWrite("payments", std::string("payment return: history not read: ") + e.what(), AppLogLevel::warning);
  } catch (...) {
    appLogWrite("payments", "payment return: history not read", AppLogLevel::warning);
  }
  if (!confirmed.empty()) co_return PaymentReturn{std::move(confirmed), PaymentReturnToast::received};
  co_return PaymentReturn{{}, unconfirmedPaymentToast(status)};
}

async::Future<void> PaymentReturnHandler::handlePaymentReturnLink(const AppLink& link) {
  if (!isPaymentReturnLink(link)) return async::makeReady();
  latestStatus_ = link.queryParameter("status");
  if (handling()) return *running_;
  ++runs_;
  running_ = run();
  return *running_;
}

async::Future<void> PaymentReturnHandler::run() {
  auto alive = alive_.handle();
  refreshWalletAfterPayment(container_);
  container_.invalidate(subscriptionsProvider);
  auto pending = container_.read(pendingPaymentsProvider);
  auto resolving = resolvePaymentReturn(container_, pending->freshIds(), latestStatus_);
  PaymentReturn result = co_await resolving;
  // The run's record outlives the host: what was confirmed is forgotten either way.
  pending->forget(result.confirmed);
  if (!alive) co_return;
  if (result.toast == PaymentReturnToast::none) co_return;
  // A link that joined while the history was read may have brought a newer status.
  if (result.confirmed.empty()) result.toast = unconfirmedPaymentToast(latestStatus_);
  if (announce_) announce_(result.toast);
}

}  // namespace qv
