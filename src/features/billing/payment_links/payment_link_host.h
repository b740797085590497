#pragma once
// The invisible host around the application's content that takes the payment-complete links
// for the whole run: the launch's link and every later one, each told in a toast over the
// router's pages.

#include <optional>

#include <gtkmm/bin.h>

#include "features/billing/payment_links/payment_return.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

namespace router {
class Router;
}

class PaymentLinkHost : public Gtk::Bin {
 public:
  PaymentLinkHost(Gtk::Widget& child, state::ProviderContainer& container, router::Router& router);
  ~PaymentLinkHost() override;

  PaymentReturnHandler& handler() { return handler_; }
  // The listener's start: done once the launch's link was handed over and later ones are heard.
  const std::optional<async::Future<void>>& listening() const { return listening_; }
  // The handling of the newest link, for tests.
  const std::optional<async::Future<void>>& lastHandling() const { return handling_; }

 private:
  async::Future<void> listenForPaymentLinks();
  void handle(const AppLink& link);
  void announce(PaymentReturnToast toast);

  state::ProviderContainer& container_;
  router::Router& router_;
  PaymentReturnHandler handler_;
  async::Subscription links_;
  std::optional<async::Future<void>> listening_;
  std::optional<async::Future<void>> handling_;
  async::AliveToken alive_;
};

}  // namespace qv
