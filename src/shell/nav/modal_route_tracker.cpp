/*
 * Turns pushes, pops and removals into a list of popups and a page count; leave() serves both ways
 * out, and only a pop raises the flag.
 */
#include "shell/nav/modal_route_tracker.h"

#include <algorithm>

namespace qv {

void ModalRouteTracker::routePushed(const router::NavRoutePtr& route, bool countsPages) {
  if (!route) return;
  if (route->isPopup()) {
    if (std::find(openPopups_.begin(), openPopups_.end(), route) == openPopups_.end()) openPopups_.push_back(route);
    return;
  }
  if (countsPages) ++pageDepth_;
  // A page that is not counted clears the flag too.
  popped_ = false;
}

void ModalRouteTracker::leave(const router::NavRoutePtr& route, bool countsPages, bool popped) {
  if (!route) return;
  if (route->isPopup()) {
    openPopups_.erase(std::remove(openPopups_.begin(), openPopups_.end(), route), openPopups_.end());
    return;
  }
  // Stopping at 0 keeps the removal of a page that was never counted from making the depth
  // negative.
  if (countsPages && pageDepth_ > 0) --pageDepth_;
  if (popped) popped_ = true;
}

void ModalRouteTracker::routePopped(const router::NavRoutePtr& route, bool countsPages) {
  leave(route, countsPages, true);
}

void ModalRouteTracker::routeRemoved(const router::NavRoutePtr& route, bool countsPages) {
  leave(route, countsPages, false);
}

bool ModalRouteTracker::popupsOpen() {
  // A navigator can go without reporting its popups, so stale entries are swept out at each
  // question.
  openPopups_.erase(std::remove_if(openPopups_.begin(), openPopups_.end(),
                                   [](const router::NavRoutePtr& r) { return !r->isActive(); }),
                    openPopups_.end());
  return !openPopups_.empty();
}

bool ModalRouteTracker::takePoppedFlag() {
  const bool popped = popped_;
  popped_ = false;
  return popped;
}

}  // namespace qv
