#pragma once
// The container's tracker and history.

#include <memory>
#include <set>
#include <string>

#include "platform/router/router.h"
#include "platform/state/state.h"
#include "shell/nav/modal_route_tracker.h"
#include "shell/nav/navigation_history.h"

namespace qv {

// The tabs of the home shell: a history step to one of them replaces the stack.
inline const std::set<std::string>& historyTabPaths() {
  static const std::set<std::string> paths{"/", "/subs", "/support", "/settings"};
  return paths;
}
// The splash and the sign-in pages: reaching one starts the history afresh.
inline const std::set<std::string>& historyResetPaths() {
  static const std::set<std::string> paths{"/splash",           "/login",           "/register",
                                           "/verify",           "/forgot-password", "/guest-link",
                                           "/sign-up/google",   "/sign-up/telegram", "/sign-in/google/link"};
  return paths;
}

inline const auto modalRouteTrackerProvider =
    state::provider([](state::Ref&) { return std::make_shared<ModalRouteTracker>(); });

// The desktop router the history moves; the root binds it to its router.
inline const auto historyRouterProvider = state::provider<std::shared_ptr<router::Router>>(
    state::mustOverride("historyRouterProvider must be bound to the desktop router"));

inline const auto navigationHistoryProvider = state::provider([](state::Ref& ref) {
  auto history = std::make_shared<NavigationHistory>(ref.read(historyRouterProvider), ref.read(modalRouteTrackerProvider),
                                                     historyTabPaths(), historyResetPaths());
  ref.onDispose([weak = std::weak_ptr<NavigationHistory>(history)] {
    if (auto h = weak.lock()) h->dispose();
  });
  return history;
});

}  // namespace qv
