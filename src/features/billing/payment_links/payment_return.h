#pragma once
// The return from a payment page: a "quorvane://payment-complete?status=…" link. The wallet
// and the subscription list are refreshed, the payments this run created within the hour are
// looked up in the first page of the history, and what was found is told in one toast.
//
//   PaymentReturnHandler handler(container, [](PaymentReturnToast t) { ... show it ... });
//   handler.handlePaymentReturnLink(link).detach();   // any link; others are ignored

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "features/billing/payment_links/payment_link_texts.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/links/app_link.h"

namespace qv {

enum class PaymentReturnToast { none, received, pending, notCompleted };
std::string_view toString(PaymentReturnToast toast);
// The toast's text; empty for none.
std::string_view paymentReturnText(PaymentReturnToast toast, const PaymentLinkTexts& texts);

struct PaymentReturn {
  std::set<std::int64_t> confirmed;  // the ids the history shows as paid
  PaymentReturnToast toast = PaymentReturnToast::none;
  bool operator==(const PaymentReturn&) const = default;
};

inline constexpr std::string_view kPaymentCompleteHost = "payment-complete";
bool isPaymentReturnLink(const AppLink& link);

// What the link's own status says when the history confirmed nothing: still processing for
// "success" and "pending", not completed for anything else (none included).
PaymentReturnToast unconfirmedPaymentToast(const std::optional<std::string>& status);

// No ids: nothing to tell. Otherwise the first history page decides: the ids among them it
// shows with the status "success", received; when it shows none or cannot be read, the link's
// status decides. Never fails.
async::Future<PaymentReturn> resolvePaymentReturn(state::ProviderContainer& container, std::set<std::int64_t> ids,
                                                  std::optional<std::string> status);

class PaymentReturnHandler {
 public:
  using Announce = std::function<void(PaymentReturnToast)>;

  // `announce` is called with every toast other than none, while the handler lives.
  PaymentReturnHandler(state::ProviderContainer& container, Announce announce)
      : container_(container), announce_(std::move(announce)) {}

  // Handles a payment-complete link; any other link gives a ready future. Several pages can
  // send one each: a link that arrives while another is being handled joins it (one refresh,
  // one history read, one toast), and the newest link's status is the one a fallback reads.
  async::Future<void> handlePaymentReturnLink(const AppLink& link);
  bool handling() const { return running_ && !running_->isReady(); }
  // How many links were handled on their own rather than joined, for tests.
  int runs() const { return runs_; }

 private:
  async::Future<void> run();

  state::ProviderContainer& container_;
  Announce announce_;
  std::optional<async::Future<void>> running_;
  std::optional<std::string> latestStatus_;
  int runs_ = 0;
  async::AliveToken alive_;
};

}  // namespace qv
