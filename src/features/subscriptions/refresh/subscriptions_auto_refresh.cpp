/*
 * Turns three kinds of change, in the tunnel, the list's offline mark and the network, into one
 * quiet refresh of the subscription list. Each listener compares the previous value with the new
 * one, so a step from one state to the other acts and a missing previous value does not. The
 * refresh runs in a later microtask and is dropped if the provider has been disposed by then.
 */
#include "features/subscriptions/refresh/subscriptions_auto_refresh.h"

#include <optional>

#include "connection/controller/connection_controller.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/microtask.h"
#include "shell/lifecycle/online_status.h"

namespace qv {

namespace {

bool offline(state::ProviderContainer& c) { return c.read(subscriptionsOfflineSinceProvider).has_value(); }

// Out of the notification that asked for it: the refresh changes the state others listen to.
void refreshQuietly(state::ProviderContainer* c, async::AliveHandle alive) {
  async::scheduleMicrotask([c, alive] {
    if (alive) c->read(subscriptionsProvider.notifier())->refreshSubscriptionsQuietly().detach();
  });
}

}  // namespace

const state::Provider<SubscriptionsAutoRefresh> subscriptionsAutoRefreshProvider =
    state::provider([](state::Ref& ref) {
      auto* c = &ref.container();
      const auto alive = ref.aliveHandle();
      ref.listen(connectionIsConnectedProvider, [c, alive](const bool* was, const bool& connected) {
        if (was && !*was && connected && offline(*c)) refreshQuietly(c, alive);
      });
      ref.listen(subscriptionsOfflineSinceProvider,
                 [c, alive](const std::optional<async::WallTime>* was, const std::optional<async::WallTime>& since) {
                   // Just the step from no mark to a mark counts; a refresh that fails and moves
                   // the mark to a later time does not start another.
                   if (was && !*was && since && c->read(connectionIsConnectedProvider)) refreshQuietly(c, alive);
                 });
      ref.listen(onlineStatusProvider,
                 [c, alive](const state::AsyncValue<bool>* was, const state::AsyncValue<bool>& online) {
                   const bool cameBack = was && was->hasValue() && !was->value() && online.hasValue() && online.value();
                   if (cameBack && offline(*c)) refreshQuietly(c, alive);
                 });
      return SubscriptionsAutoRefresh{};
    }).autoDispose();

}  // namespace qv
