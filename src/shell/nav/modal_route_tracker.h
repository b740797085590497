#pragma once
// Which dialogs and sheets are open and how deep the root page stack is, as the navigator
// observers report it; the navigation history asks it before it moves.

#include <vector>

#include "platform/router/navigator_observer.h"

namespace qv {

class ModalRouteTracker {
 public:
  // A push, or the new route of a replacement.
  void routePushed(const router::NavRoutePtr& route, bool countsPages);
  // A pop: a page popped this way sets the popped flag.
  void routePopped(const router::NavRoutePtr& route, bool countsPages);
  // A removal, or the old route of a replacement; a missing route is ignored.
  void routeRemoved(const router::NavRoutePtr& route, bool countsPages);

  // Routes no longer on any navigator are dropped first.
  bool popupsOpen();
  int pageDepth() const { return pageDepth_; }
  bool poppedFlag() const { return popped_; }
  // The popped flag, which it clears.
  bool takePoppedFlag();

 private:
  void leave(const router::NavRoutePtr& route, bool countsPages, bool popped);

  std::vector<router::NavRoutePtr> openPopups_;
  int pageDepth_ = 0;
  bool popped_ = false;
};

}  // namespace qv
