#pragma once
// Hears of every change of one navigator's stack, with the routes involved.

#include <memory>
#include <string>

#include "platform/router/route_state.h"

namespace qv::router {

enum class NavRouteKind { page, popup };

// One entry of a navigator: a page, or a popup (dialog, sheet, menu) over the pages.
class NavRoute {
 public:
  NavRoute(NavRouteKind kind, RouteState state) : kind_(kind), state_(std::move(state)) {}
  NavRouteKind kind() const { return kind_; }
  bool isPopup() const { return kind_ == NavRouteKind::popup; }
  const RouteState& state() const { return state_; }
  // True while the route is on a navigator's stack; false from its removal on.
  bool isActive() const { return active_; }
  void setActive(bool active) { active_ = active; }
  std::string toString() const;

 private:
  NavRouteKind kind_;
  RouteState state_;
  bool active_ = false;
};

using NavRoutePtr = std::shared_ptr<NavRoute>;

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  // `previous` is the route below, null when there is none.
  virtual void didPush(const NavRoutePtr& /*route*/, const NavRoutePtr& /*previous*/) {}
  virtual void didPop(const NavRoutePtr& /*route*/, const NavRoutePtr& /*previous*/) {}
  // Taken off without being popped (the stack was replaced by a go).
  virtual void didRemove(const NavRoutePtr& /*route*/, const NavRoutePtr& /*previous*/) {}
  virtual void didReplace(const NavRoutePtr& /*newRoute*/, const NavRoutePtr& /*oldRoute*/) {}
};

}  // namespace qv::router
