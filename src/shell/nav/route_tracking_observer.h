#pragma once
// Feeds one navigator's changes into the container's ModalRouteTracker. Only the root
// navigator's observer counts pages: the tab branches' stacks live inside one root page.

#include <memory>

#include "platform/router/navigator_observer.h"
#include "shell/nav/modal_route_tracker.h"

namespace qv {

class RouteTrackingObserver : public router::NavigatorObserver {
 public:
  RouteTrackingObserver(std::shared_ptr<ModalRouteTracker> tracker, bool countsPages)
      : tracker_(std::move(tracker)), countsPages_(countsPages) {}

  void didPush(const router::NavRoutePtr& route, const router::NavRoutePtr&) override {
    tracker_->routePushed(route, countsPages_);
  }
  void didPop(const router::NavRoutePtr& route, const router::NavRoutePtr&) override {
    tracker_->routePopped(route, countsPages_);
  }
  void didRemove(const router::NavRoutePtr& route, const router::NavRoutePtr&) override {
    tracker_->routeRemoved(route, countsPages_);
  }
  void didReplace(const router::NavRoutePtr& newRoute, const router::NavRoutePtr& oldRoute) override {
    tracker_->routeRemoved(oldRoute, countsPages_);
    tracker_->routePushed(newRoute, countsPages_);
  }

 private:
  std::shared_ptr<ModalRouteTracker> tracker_;
  bool countsPages_;
};

}  // namespace qv
