#include "features/subscriptions/state/subscription_state.h"

#include "auth/session/session_controller.h"

namespace qv {

async::Future<std::vector<SubscriptionSummary>> SubscriptionsNotifier::build() {
  ++builds_;
  return async::makeReady(std::vector<SubscriptionSummary>{});
}

int AccountEpochNotifier::build() {
  ref().listen(
      signedInUserIdProvider,
      [this](const std::string*, const std::string& id) {
        if (id.empty()) return;
        if (seen_ && *seen_ != id) setState(state() + 1);
        seen_ = id;
      },
      {.fireImmediately = true});
  return 0;
}

int zeroRevision(state::Ref&) { return 0; }

}  // namespace qv
