#pragma once
// The quiet refreshes of a subscription list shown from its offline copy: while something
// watches subscriptionsAutoRefreshProvider (the screens that show the list and its offline
// state), the list is refreshed once, without a loading state,
// - when the tunnel comes up while the list is offline,
// - when the list falls back to its copy while the tunnel is up,
// - when the machine comes back online (NetworkManager) while the list is offline.
// Only changes after it started count. An online list is never refreshed by these.
//
//   auto keep = container.listen(subscriptionsAutoRefreshProvider, [](const SubscriptionsAutoRefresh&) {});

#include "platform/state/state.h"

namespace qv {

// No value of its own: its build sets the listeners up, its disposal ends them.
struct SubscriptionsAutoRefresh {
  bool operator==(const SubscriptionsAutoRefresh&) const = default;
};

extern const state::Provider<SubscriptionsAutoRefresh> subscriptionsAutoRefreshProvider;

}  // namespace qv
