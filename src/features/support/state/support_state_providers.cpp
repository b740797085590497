#include "features/support/state/support_state.h"

#include "features/subscriptions/state/subscription_state.h"
#include "features/support/service/support_service.h"
#include "platform/http/http_error.h"

namespace qv {

async::Future<int> SupportUnreadCountNotifier::build() {
  ++builds_;
  // Another account's count is not this one's.
  ref().watch(accountEpochProvider);
  auto waiting = ref().watch(supportServiceProvider.future());
  auto service = co_await waiting;
  auto counting = service->fetchSupportUnreadCount();
  try {
    co_return co_await counting;
  } catch (const http::HttpError&) {
    // A refused or lost request leaves the badge empty, not in error.
  }
  co_return 0;
}

const state::AsyncNotifierProvider<SupportUnreadCountNotifier> supportUnreadCountProvider =
    state::asyncNotifierProvider<SupportUnreadCountNotifier>();

const state::NotifierProvider<PendingSupportDiagnosticsNotifier> pendingSupportDiagnosticsProvider =
    state::notifierProvider<PendingSupportDiagnosticsNotifier>();

}  // namespace qv
