#pragma once
// Routing edits reach a running session without a full disconnect: a burst of edits is
// debounced for 400 ms, then one operation on the controller's chain rebuilds the session's
// launch plan for the same subscription and listener ports and restarts the core on it. While
// it runs the controller shows reconnecting and keeps the connection time.
//
//   hooks = routingReloadHooks(container, hooks);   // the controller's build binds it
//
// The same object takes the core's reports about category locations: one that stops
// answering sends its categories through the main location for the rest of the session, and
// a forced reload applies that.

#include <memory>
#include <optional>

#include "connection/controller/connection_controller.h"
#include "core/config/plan/core_launch_plan.h"
#include "core/runner/core_runner.h"
#include "core/runner/observer/leg_verdict.h"
#include "features/routing/profile/routing_profile.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

class RoutingHotReload : public std::enable_shared_from_this<RoutingHotReload> {
 public:
  static constexpr auto kDebounce = std::chrono::milliseconds(400);

  // `clock` runs the debounce (the current clock when none).
  explicit RoutingHotReload(state::ProviderContainer& container, async::Clock* clock = nullptr)
      : container_(&container), clock_(clock) {}

  // The controller this reload serves, given by the controller's build.
  void bind(ConnectionController& controller);

  void onRoutingProfileChanged(const RoutingProfile* previous, const RoutingProfile& next);
  // (Re)starts the debounce; when it ends, the reload is queued on the controller's chain.
  void scheduleRoutingReload();
  // Drops the pending debounce and the owed forced reload.
  void cancelScheduledReload();
  void onCategoryLocationEvent(ConnectionController& controller, const LegVerdict& event);

  // The reload itself, run on the controller's chain. Never fails.
  async::Future<void> hotReloadRouting(bool force);
  // The session's plan for `profile`, or none when the session has no subscription.
  async::Future<std::optional<CoreLaunchPlan>> rebuildLaunchPlan(RoutingProfile profile);
  // Stops the child core and starts it on `plan` (the running plan when none), unless a stop
  // from elsewhere or the user's came in meanwhile.
  async::Future<void> restartCoreWithPlan(std::shared_ptr<CoreRunner> runner, std::optional<CoreLaunchPlan> plan,
                                          RoutingProfile profile);

  bool reloading() const { return reloading_; }
  bool reloadOwed() const { return reloadOwed_; }
  bool debouncePending() const { return reloadTimer_.isActive(); }

 private:
  ConnectionController* controller() const { return alive_ ? controller_ : nullptr; }
  bool stopPending() const;
  // The controller's session still holds `runner`.
  bool sessionRunsOn(const std::shared_ptr<CoreRunner>& runner) const;
  async::Future<void> rebuildAdoptedTunnel(bool force);

  state::ProviderContainer* container_;
  async::Clock* clock_;
  ConnectionController* controller_ = nullptr;
  async::AliveHandle alive_;
  async::Timer reloadTimer_;
  bool reloadOwed_ = false;
  bool reloading_ = false;
};

// The application's one reload; the controller's hooks reach it.
extern const state::Provider<std::shared_ptr<RoutingHotReload>> routingHotReloadProvider;

// `base` with the reload bound to the controller's routing listener, its category-location
// events, its status mirror and its disposal.
ConnectionControllerHooks routingReloadHooks(state::ProviderContainer& container, ConnectionControllerHooks base = {});

}  // namespace qv
