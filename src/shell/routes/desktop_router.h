#pragma once
// The desktop router and its route table, the TV router, the navigation history over the
// desktop router, and the handlers of unknown locations and notification links.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/router/router.h"
#include "platform/state/state.h"
#include "shell/nav/modal_route_tracker.h"
#include "shell/nav/nav_providers.h"
#include "shell/nav/navigation_history.h"
#include "shell/routes/auth_redirect.h"
#include "shell/routes/notification_links.h"
#include "shell/routes/router_auth_gate.h"

namespace qv {

inline constexpr const char* kInitialLocation = "/splash";
inline constexpr int kRedirectLimit = 5;

// Builds the tab shell around the router's branch container. The root application sets it
// before it first reads the router; until then the shell is the bare branch container.
using TabShellBuilder = std::function<Gtk::Widget*(router::ShellState&)>;
extern const state::NotifierProvider<state::StateController<std::function<Gtk::Widget*(router::ShellState&)>>>
    tabShellBuilderProvider;

// Opens the satisfaction survey sheet over the router's root navigator. The support area binds
// it; unbound, a survey link opens nothing.
using SurveyOpener = std::function<void(router::Router&)>;
extern const state::Provider<std::function<void(router::Router&)>> surveyOpenerProvider;

// Where a table's handlers find the router they belong to, once it exists.
struct RouterSlot {
  std::weak_ptr<router::Router> router;
};

// The desktop route table with the gate's redirect, the extra codec, the unknown-route handler
// and the observers that feed `tracker`.
router::RouterConfig desktopRouterConfig(state::ProviderContainer& container, std::shared_ptr<RouterAuthGate> gate,
                                         std::shared_ptr<ModalRouteTracker> tracker, TabShellBuilder shellBuilder,
                                         std::shared_ptr<RouterSlot> self);
router::RouterConfig tvRouterConfig(state::ProviderContainer& container, std::shared_ptr<RouterAuthGate> gate,
                                    std::shared_ptr<RouterSlot> self);
// The desktop router over that table.
std::shared_ptr<router::Router> makeDesktopRouter(state::ProviderContainer& container,
                                                 std::shared_ptr<RouterAuthGate> gate,
                                                 std::shared_ptr<ModalRouteTracker> tracker,
                                                 TabShellBuilder shellBuilder);

// A location no route matches: logs it under "router" and, when nothing is shown yet, goes
// home. What is shown stays as it was.
void handleUnknownRoute(const std::shared_ptr<router::Router>& router, const router::RouteUri& requested);

std::shared_ptr<router::Router> buildDesktopRouter(state::Ref& ref);
std::shared_ptr<router::Router> buildTvRouter(state::Ref& ref);

// Built once per container, on first read (by the root); disposed with the container.
extern const state::Provider<std::shared_ptr<router::Router>> routerProvider;
extern const state::Provider<std::shared_ptr<router::Router>> tvRouterProvider;

// The back and forward history over the desktop router.
extern const state::Provider<std::shared_ptr<NavigationHistory>> navigationHistoryProvider;

// A link from a desktop or in-app notification: the survey sheet for a survey link, else the
// link's route, gone to when it is a tab and pushed otherwise. A failure is dropped.
void openNotificationUrl(state::ProviderContainer& container, std::string_view url);

}  // namespace qv
