#include "features/billing/payment_links/payment_link_host.h"

#include <string>

#include "platform/router/router.h"
#include "service/links/incoming_links.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/navigator_toasts.h"

namespace qv {

PaymentLinkHost::PaymentLinkHost(Gtk::Widget& child, state::ProviderContainer& container, router::Router& router)
    : container_(container), router_(router), handler_(container, [this](PaymentReturnToast t) { announce(t); }) {
  add(child);
  listening_ = listenForPaymentLinks();
}

PaymentLinkHost::~PaymentLinkHost() { links_.cancel(); }

async::Future<void> PaymentLinkHost::listenForPaymentLinks() {
  auto alive = alive_.handle();
  auto links = container_.read(incomingLinksProvider);
  try {
    auto reading = links->initialIncomingLink();
    const std::optional<AppLink> first = co_await reading;
    if (alive && first) handle(*first);
  } catch (...) {
    // A launch link that cannot be read leaves the later ones to come.
  }
  if (!alive) co_return;
  links_ = links->incomingLinkStream([this, alive](const AppLink& link) {
    if (alive) handle(link);
  });
}

void PaymentLinkHost::handle(const AppLink& link) {
  if (!isPaymentReturnLink(link)) return;
  handling_ = handler_.handlePaymentReturnLink(link);
  handling_->detach();
}

void PaymentLinkHost::announce(PaymentReturnToast toast) {
  OverlayHost* overlay = navigatorOverlay(router_.rootNavigator());
  if (overlay == nullptr) return;
  const auto text = paymentReturnText(toast, paymentLinkTexts.pick(kitAppL(*overlay)));
  if (text.empty()) return;
  showToast(ToastService(*overlay), std::string(text), {.tone = QuToastTone::neutral});
}

}  // namespace qv
