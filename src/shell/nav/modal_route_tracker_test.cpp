#include <gtest/gtest.h>

#include <memory>

#include "shell/nav/modal_route_tracker.h"
#include "shell/nav/route_tracking_observer.h"

namespace qv {
namespace {

using router::NavRoute;
using router::NavRouteKind;
using router::NavRoutePtr;

NavRoutePtr make(NavRouteKind kind) {
  auto route = std::make_shared<NavRoute>(kind, router::RouteState{});
  route->setActive(true);
  return route;
}

TEST(ModalRouteTracker, RootPagesCountBranchPagesDoNot) {
  auto tracker = std::make_shared<ModalRouteTracker>();
  RouteTrackingObserver root(tracker, true);
  RouteTrackingObserver branch(tracker, false);
  const auto a = make(NavRouteKind::page), b = make(NavRouteKind::page), c = make(NavRouteKind::page);

  struct Step {
    std::function<void()> event;
    int depth;
    bool popped;
  };
  const Step steps[] = {
      {[&] { root.didPush(a, nullptr); }, 1, false},
      {[&] { branch.didPush(b, nullptr); }, 1, false},
      {[&] { root.didPush(c, a); }, 2, false},
      {[&] { root.didPop(c, a); }, 1, true},
      {[&] { root.didPush(c, a); }, 2, false},  // a page push clears the flag
      {[&] { root.didRemove(c, a); }, 1, false},
      {[&] { branch.didPop(b, nullptr); }, 1, true},  // a branch pop sets it, the depth stays
      {[&] { root.didReplace(c, a); }, 1, false},  // old route first, then the new one (a push)
      {[&] { root.didRemove(c, nullptr); }, 0, false},
      {[&] { root.didRemove(a, nullptr); }, 0, false},  // never below 0
      {[&] { root.didReplace(a, nullptr); }, 1, false},  // a missing old route is ignored
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    step.event();
    EXPECT_EQ(tracker->pageDepth(), step.depth);
    EXPECT_EQ(tracker->poppedFlag(), step.popped);
  }
  root.didPop(a, nullptr);
  EXPECT_TRUE(tracker->takePoppedFlag());
  EXPECT_FALSE(tracker->takePoppedFlag());
}

TEST(ModalRouteTracker, PopupsAreOpenWhileActive) {
  auto tracker = std::make_shared<ModalRouteTracker>();
  RouteTrackingObserver branch(tracker, false);
  const auto page = make(NavRouteKind::page);
  const auto dialog = make(NavRouteKind::popup), sheet = make(NavRouteKind::popup);
  branch.didPush(page, nullptr);
  EXPECT_FALSE(tracker->popupsOpen());
  branch.didPush(dialog, page);
  branch.didPush(sheet, dialog);
  EXPECT_TRUE(tracker->popupsOpen());
  branch.didPop(sheet, dialog);
  EXPECT_TRUE(tracker->popupsOpen());
  EXPECT_FALSE(tracker->poppedFlag());  // closing a popup is no page pop
  // Gone from its navigator without a word to the observers (the navigator was destroyed).
  dialog->setActive(false);
  EXPECT_FALSE(tracker->popupsOpen());
  EXPECT_EQ(tracker->pageDepth(), 0);
}

}  // namespace
}  // namespace qv
