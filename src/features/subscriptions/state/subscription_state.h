#pragma once
// The subscription area's state that the start-up and the resume refresh read. The
// subscriptions subsystem replaces the builds of the list and of the current subscription when
// it lands; until then there is no subscription and the list is empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/clock.h"
#include "platform/state/state.h"

namespace qv {

// The subscription the application connects with, or none.
inline const auto currentSubscriptionProvider =
    state::stateProvider([](state::Ref&) { return std::optional<Subscription>(); });

class SubscriptionsNotifier : public state::AsyncNotifier<std::vector<Subscription>> {
 public:
  async::Future<std::vector<Subscription>> build() override;
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};
inline const auto subscriptionsProvider = state::asyncNotifierProvider<SubscriptionsNotifier>();

// Rises by one when a different account signs in; the first account seen only sets the mark.
class AccountEpochNotifier : public state::Notifier<int> {
 public:
  int build() override;

 private:
  std::optional<std::string> seen_;
};
inline const auto accountEpochProvider = state::notifierProvider<AccountEpochNotifier>();

// The integer notifiers that start at 0 and are only bumped: one shared build.
int zeroRevision(state::Ref&);
inline const auto subscriptionsRevisionProvider = state::stateProvider(zeroRevision);

// Since when the subscription list has been shown from its offline copy; none while online.
inline const auto subscriptionsOfflineSinceProvider =
    state::stateProvider([](state::Ref&) { return std::optional<async::WallTime>(); });

}  // namespace qv
