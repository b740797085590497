/*
 * Drives a NavigationHistory over a real router with small label pages and checks its entries,
 * index and cause after each move. The fixture wires one tracker to the observers of the root and
 * tab navigators and to the container, so the history sees the same depth the router reports.
 * Recording happens in a microtask, so the helpers drain the queue after each step; a test that
 * calls the router directly has to call settle() itself before it looks.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "platform/async/async.h"
#include "platform/router/router.h"
#include "shell/nav/nav_providers.h"
#include "shell/routes/desktop_router.h"
#include "shell/nav/route_tracking_observer.h"
#include "support/gtk_test.h"

namespace qv {

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of HistoryEntry,
// outside the unnamed one.
void PrintTo(const HistoryEntry& entry, std::ostream* out) { *out << entry.toString(); }

namespace {

using router::PageKind;
using router::Route;
using router::RouteState;

Gtk::Widget* labelPage(const RouteState& state) { return Gtk::manage(new Gtk::Label(state.location())); }
Route page(std::string path) { return Route{.path = std::move(path), .kind = PageKind::plain, .builder = labelPage}; }

// The desktop layout in small: sign-in pages and pages over the shell on the root navigator,
// four tabs with their own navigators.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observers and the container's override must share this tracker; with two, the history
    // would read a depth that nobody updates.
    auto tracker = std::make_shared<ModalRouteTracker>();
    router::RouterConfig config;
    config.initialLocation = "/splash";
    config.routes = {page("/splash"), page("/login"), page("/news/:id"), page("/subscriptions/:id")};
    config.observers = {std::make_shared<RouteTrackingObserver>(tracker, true)};
    router::ShellRoute shell;
    for (const char* root : {"/", "/subs", "/support", "/settings"}) {
      router::ShellBranch branch;
      branch.routes = {page(root)};
      branch.observers = {std::make_shared<RouteTrackingObserver>(tracker, false)};
      shell.branches.push_back(std::move(branch));
    }
    shell.builder = [this](router::ShellState& state) -> Gtk::Widget* {
      // Counted so that a test can tell whether moving between tabs built the shell anew.
      ++shellBuilds;
      auto* box = new Gtk::Box();
      box->pack_start(state.branchContainer(), true, true);
      return box;
    };
    config.shell = std::move(shell);
    routerPtr = std::make_shared<router::Router>(std::move(config));
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        modalRouteTrackerProvider.overrideWithValue(tracker), routerProvider.overrideWithValue(routerPtr)});
    // The first read creates the history while the router is still on "/splash", a reset location,
    // so each test starts with no entries.
    history = container->read(navigationHistoryProvider);
  }
  void TearDown() override {
    // Released in the reverse order of creation: the history first, the router it listens to last.
    history.reset();
    container.reset();
    routerPtr.reset();
  }

  void settle() { async::drainMicrotasks(); }
  void go(const std::string& l) {
    ASSERT_TRUE(routerPtr->go(l));
    settle();
  }
  void push(const std::string& l) {
    ASSERT_TRUE(routerPtr->push(l));
    settle();
  }
  void back() {
    // The future ends when the move has been asked for; the settle() after it lets the move be
    // recorded.
    auto f = history->navigateBack();
    async::runUntil(f);
    settle();
  }
  void forward() {
    history->navigateForward();
    settle();
  }
  std::vector<std::string> locations() const {
    std::vector<std::string> out;
    for (const auto& e : history->entries()) out.push_back(e.location);
    return out;
  }
  std::string where() const { return routerPtr->location().value_or("<none>"); }

  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<router::Router> routerPtr;
  std::shared_ptr<NavigationHistory> history;
  int shellBuilds = 0;
};

TEST_F(HistoryTest, TheSplashIsNotKeptAndFiftyEntriesAtMost) {
  EXPECT_TRUE(history->entries().empty());
  EXPECT_EQ(history->index(), -1);
  go("/");
  // "/" and 51 news pages make 52 locations, so the oldest two, "/" and "/news/0", fall out.
  for (int i = 0; i <= 50; ++i) push("/news/" + std::to_string(i));
  ASSERT_EQ(history->entries().size(), 50u);
  // The shell is the first root page; every news page one more.
  EXPECT_EQ(history->entries().front(), (HistoryEntry{3, "/news/1"}));
  EXPECT_EQ(history->entries().back(), (HistoryEntry{52, "/news/50"}));
  EXPECT_EQ(history->index(), 49);

  // The previous entry has depth 51 and the tracker 52, so this is a pop.
  back();
  EXPECT_EQ(where(), "/news/49");
  EXPECT_EQ(history->index(), 48);
  // At index 48 the list is cut to 49 entries and the new one makes 50 again, so nothing is lost
  // from the front.
  push("/subscriptions/7");
  EXPECT_EQ(history->entries().size(), 50u);
  EXPECT_EQ(history->entries()[48].location, "/news/49");
  EXPECT_EQ(history->entries().back(), (HistoryEntry{52, "/subscriptions/7"}));
  EXPECT_EQ(history->index(), 49);
}

TEST_F(HistoryTest, TabsAreReachedByGoAndForwardThenBackAddsNothing) {
  go("/");
  go("/subs");
  go("/settings");
  EXPECT_EQ(locations(), (std::vector<std::string>{"/", "/subs", "/settings"}));
  // All three tabs lie at depth 1, so each step back is a go and not a pop.
  back();
  back();
  EXPECT_EQ(where(), "/");
  EXPECT_EQ(history->index(), 0);
  forward();
  EXPECT_EQ(where(), "/subs");
  EXPECT_EQ(history->index(), 1);
  back();
  EXPECT_EQ(history->index(), 0);
  EXPECT_EQ(locations(), (std::vector<std::string>{"/", "/subs", "/settings"}));
  // One build for all these moves: a go to another tab keeps the shell.
  EXPECT_EQ(shellBuilds, 1);
  // A new location after going back drops the forward entries.
  go("/support");
  EXPECT_EQ(locations(), (std::vector<std::string>{"/", "/support"}));
  // "/support" is now the newest entry, so forward has nowhere to go.
  forward();
  EXPECT_EQ(where(), "/support");
}

TEST_F(HistoryTest, APagePushedOverATabIsLeftByAPop) {
  go("/subs");
  // Branch 1 is "/subs", the second root in SetUp; the widget's address shows later whether the
  // page was kept.
  auto* tabPage = routerPtr->shell()->navigator(1).pages().back().widget;
  push("/subscriptions/5");
  EXPECT_EQ(history->entries(), (std::vector<HistoryEntry>{{1, "/subs"}, {2, "/subscriptions/5"}}));
  back();
  EXPECT_EQ(where(), "/subs");
  EXPECT_EQ(routerPtr->shell()->navigator(1).pages().back().widget, tabPage);  // not re-opened
  EXPECT_EQ(history->index(), 0);
  // The page is no tab, so forward pushes it again; its location matches the next entry, which
  // moves the index without adding one.
  forward();
  EXPECT_EQ(where(), "/subscriptions/5");
  EXPECT_EQ(history->entries().size(), 2u);
  EXPECT_EQ(history->index(), 1);
  back();
  EXPECT_EQ(history->entries(), (std::vector<HistoryEntry>{{1, "/subs"}, {2, "/subscriptions/5"}}));
  EXPECT_EQ(history->index(), 0);
}

TEST_F(HistoryTest, ADialogIsClosedByBackAndStopsForward) {
  go("/");
  go("/subs");
  back();
  ASSERT_EQ(where(), "/");
  auto closed = routerPtr->showPopup(RouteState{.pageKey = "dialog"}, new Gtk::Label("Sure?"));
  settle();
  // Returns at once because a popup is open, although "/subs" lies ahead.
  forward();
  EXPECT_EQ(where(), "/");
  EXPECT_FALSE(closed.isReady());
  // There is no previous entry at index 0, but the open popup alone is enough to call for a pop.
  back();
  EXPECT_TRUE(closed.isReady());
  EXPECT_EQ(where(), "/");
  EXPECT_EQ(history->index(), 0);
  EXPECT_EQ(locations(), (std::vector<std::string>{"/", "/subs"}));
  forward();
  EXPECT_EQ(where(), "/subs");
}

TEST_F(HistoryTest, SignInPagesClearTheHistory) {
  go("/");
  push("/news/1");
  go("/login");
  EXPECT_TRUE(history->entries().empty());
  back();  // nothing to pop, nothing before
  EXPECT_EQ(where(), "/login");
  EXPECT_EQ(history->cause(), NavCause::fresh);
  push("/news/2");
  // Depth 2 counts the sign-in page underneath, which has no entry of its own.
  EXPECT_EQ(history->entries(), (std::vector<HistoryEntry>{{2, "/news/2"}}));
  back();  // no previous entry: the page is popped
  EXPECT_EQ(where(), "/login");
  EXPECT_TRUE(history->entries().empty());
  go("/splash?next=1");
  EXPECT_TRUE(history->entries().empty());
}

TEST_F(HistoryTest, SeveralNotificationsOfOneNavigationAreRecordedOnce) {
  go("/");
  // Called without settle() in between, so the three changes share one scheduled record, which
  // sees only the final location.
  routerPtr->push("/news/1");
  routerPtr->pop();
  routerPtr->push("/news/2");
  settle();
  EXPECT_EQ(locations(), (std::vector<std::string>{"/", "/news/2"}));
}

TEST_F(HistoryTest, TheProviderBuildsOnFirstReadAndStopsWhenTheContainerGoes) {
  go("/");
  std::shared_ptr<NavigationHistory> fromProvider;
  {
    // The tracker is not overridden here, so this container makes its own, which no observer
    // feeds: hence depth 0 where the fixture's tracker has counted the shell.
    state::ProviderContainer scoped({routerProvider.overrideWithValue(routerPtr)});
    fromProvider = scoped.read(navigationHistoryProvider);
    EXPECT_EQ(fromProvider->entries(), (std::vector<HistoryEntry>{{0, "/"}}));
    EXPECT_EQ(scoped.read(navigationHistoryProvider), fromProvider);
  }
  EXPECT_TRUE(fromProvider->disposed());
  // A disposed history neither records the push nor moves the router, so the location stays on the
  // new page.
  push("/news/3");
  EXPECT_EQ(fromProvider->entries().size(), 1u);
  auto f = fromProvider->navigateBack();
  async::runUntil(f);
  EXPECT_EQ(where(), "/news/3");
}

}  // namespace
}  // namespace qv
