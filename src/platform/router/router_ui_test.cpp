/*
 * Runs a Router through its public calls and checks what it reports afterwards: the stack of
 * locations, the current state, the observer events, and which page widgets are mapped or still
 * alive. Most tests build a small route table from the page helpers, move it into a RouterConfig
 * and compare strings, since a helper page is a label that shows its location. Hooks and redirects
 * capture locals or fixture fields by reference, so those are declared to outlive the router and
 * can be changed between navigations to steer it. Constructing the router already navigates to the
 * initial location, so tests that count calls or events clear or take the first ones. Checks on
 * mapping, ticking and destruction pump the main loop first.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/anim/widget_ticker.h"
#include "platform/async/async.h"
#include "platform/router/router.h"
#include "support/gtk_test.h"

namespace qv::router {
namespace {

// The widget name is the route's pattern and the text is the concrete location, so "/news/5" gives
// a label named "/news/:id". The transition test reads that name to tell which widget it was
// handed.
Gtk::Widget* labelPage(const RouteState& state) {
  auto* label = Gtk::manage(new Gtk::Label(state.location()));
  label->set_name(state.fullPath);
  return label;
}

// The default kind is plain, which keeps the frame and transition hooks out of tests that are not
// about them. Child paths are relative: "/settings" holding "apps" holding ":app" yields the
// pattern "/settings/apps/:app".
Route page(std::string path, std::vector<Route> children = {}, PageKind kind = PageKind::plain) {
  return Route{.path = std::move(path), .kind = kind, .builder = labelPage, .children = std::move(children)};
}

// Has a target in place of a builder, so a location that matches it can only lead elsewhere.
Route redirectRoute(std::string path, std::string target) {
  return Route{.path = std::move(path), .kind = PageKind::redirect, .redirectTo = std::move(target)};
}

// Writes each navigator callback as one line in call order. The second route is the one below for
// a push, the one uncovered for a pop and the one displaced for a replace: putting "/c" in place
// of "/b?x=1" reads "replace /c over /b?x=1".
class Recorder : public NavigatorObserver {
 public:
  void didPush(const NavRoutePtr& r, const NavRoutePtr& p) override { add("push", r, p); }
  void didPop(const NavRoutePtr& r, const NavRoutePtr& p) override { add("pop", r, p); }
  void didRemove(const NavRoutePtr& r, const NavRoutePtr& p) override { add("remove", r, p); }
  void didReplace(const NavRoutePtr& r, const NavRoutePtr& p) override { add("replace", r, p); }
  // Hands out the events and leaves the list empty, so the next check sees only what happened
  // since.
  std::vector<std::string> take() { return std::exchange(events, {}); }
  std::vector<std::string> events;

 private:
  void add(const char* what, const NavRoutePtr& r, const NavRoutePtr& p) {
    // A missing neighbour prints as "-". The shell's own page is recognised by its page key and
    // printed as "shell", so the first shell reads "push shell over -".
    const auto name = [](const NavRoutePtr& x) {
      if (!x) return std::string("-");
      return x->state().pageKey == "shell" ? std::string("shell") : x->state().location();
    };
    events.push_back(std::string(what) + " " + name(r) + " over " + name(p));
  }
};

// Locations keep their query and fragment, and the bottom page comes first.
std::vector<std::string> locations(const Router& router) {
  std::vector<std::string> out;
  for (const auto& s : router.currentStack()) out.push_back(s.location());
  return out;
}

// Each case goes to one location and checks the pattern, the parameters and the pages built
// beneath it. A nested route brings its parents along, so "/settings/apps/fox" stacks three pages.
TEST(RouterMatching, LocationsFindTheirRoutes) {
  std::vector<RouteUri> unknown;
  RouterConfig config;
  // "/news/:id" stands before "/news/latest" on purpose: the "/news/latest" case holds only if a
  // literal segment beats a parameter whatever the table order.
  config.routes = {page("/"),
                   page("/news"),
                   page("/news/:id"),
                   page("/news/latest"),
                   page("/share/:code"),
                   page("/settings", {page("apps", {page(":app")})}),
                   page("/subscriptions/:id/devices"),
                   page("/subscriptions/seats/:id/devices")};
  config.onUnknownRoute = [&](const RouteUri& uri) { unknown.push_back(uri); };
  Router router(std::move(config));

  struct Case {
    const char* location;
    const char* fullPath;  // "" = unknown: the router stays on "/"
    std::map<std::string, std::string> params;
    std::vector<std::string> stack;
  };
  // Empty segments drop out, so "//news//7/" is "/news/7". An encoded slash does not split a
  // segment: "a%2Fb%20c" stays one parameter and is decoded to "a/b c", while the location keeps
  // the encoded form. Matching is case-sensitive, so "/News" is unknown.
  const Case cases[] = {
      {"/news/5", "/news/:id", {{"id", "5"}}, {"/news/5"}},
      {"/news/latest", "/news/latest", {}, {"/news/latest"}},
      {"/news/", "/news", {}, {"/news"}},
      {"//news//7/", "/news/:id", {{"id", "7"}}, {"/news/7"}},
      {"/news?page=2#top", "/news", {}, {"/news?page=2#top"}},
      {"/share/a%2Fb%20c", "/share/:code", {{"code", "a/b c"}}, {"/share/a%2Fb%20c"}},
      {"/settings/apps/fox", "/settings/apps/:app", {{"app", "fox"}}, {"/settings", "/settings/apps", "/settings/apps/fox"}},
      {"/subscriptions/seats/9/devices", "/subscriptions/seats/:id/devices", {{"id", "9"}}, {"/subscriptions/seats/9/devices"}},
      {"/subscriptions/3/devices", "/subscriptions/:id/devices", {{"id", "3"}}, {"/subscriptions/3/devices"}},
      {"/nowhere", "", {}, {}},
      {"/news/5/more", "", {}, {}},
      {"/News", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // Starting from "/" each time lets an unknown location prove that the router stayed put. The
    // list is cleared after this step, so it holds only the report of the case itself.
    router.go("/");
    unknown.clear();
    const bool moved = router.go(c.location);
    const auto state = router.currentState();
    ASSERT_TRUE(state);
    if (std::string(c.fullPath).empty()) {
      EXPECT_FALSE(moved);
      ASSERT_EQ(unknown.size(), 1u);
      // The hook receives the requested location in parsed form, and exactly once.
      EXPECT_EQ(unknown[0], parseRouteUri(c.location));
      EXPECT_EQ(state->location(), "/");
      continue;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(unknown.empty());
    EXPECT_EQ(state->fullPath, c.fullPath);
    EXPECT_EQ(state->pathParameters, c.params);
    // The matched location is the path alone; the query and fragment show up only in the full
    // location compared below.
    EXPECT_EQ(state->matchedLocation, parseRouteUri(c.location).path);
    EXPECT_EQ(locations(router), c.stack);
  }
  // The comma operator finishes the go before the state is read. In a query "+" stands for a
  // space, so "a+b" reads as "a b", and an absent name gives no value rather than an empty string.
  const auto query = (router.go("/news?page=2&tag=a+b"), router.currentState());
  EXPECT_EQ(query->queryParameter("tag"), "a b");
  EXPECT_EQ(query->queryParameter("none"), std::nullopt);
}

// The hook already fires inside the constructor. There is no earlier page to stay on, so state and
// location are both empty, yet a later go to a known location works as usual.
TEST(RouterMatching, AnUnknownFirstLocationShowsNothing) {
  std::vector<std::string> unknown;
  RouterConfig config;
  config.routes = {page("/")};
  config.initialLocation = "/missing?x=1";
  config.onUnknownRoute = [&](const RouteUri& uri) { unknown.push_back(uri.path); };
  Router router(std::move(config));
  EXPECT_EQ(unknown, std::vector<std::string>{"/missing"});
  EXPECT_FALSE(router.currentState());
  EXPECT_FALSE(router.location());
  EXPECT_TRUE(router.go("/"));
  EXPECT_EQ(router.location(), "/");
}

// The table is checked when the router is built: a page route needs a builder and a redirect route
// needs a target, otherwise the constructor throws.
TEST(RouterMatching, ATableWithoutBuildersIsRefused) {
  RouterConfig noBuilder;
  noBuilder.routes = {Route{.path = "/"}};
  EXPECT_THROW(Router{std::move(noBuilder)}, std::invalid_argument);
  RouterConfig noTarget;
  noTarget.routes = {Route{.path = "/", .kind = PageKind::redirect}};
  EXPECT_THROW(Router{std::move(noTarget)}, std::invalid_argument);
}

// The redirect reads chainLength at call time, so a test sets the length of the "/r" chain after
// make(). At the initial 0 none of these pages redirects.
class RedirectTest : public ::testing::Test {
 protected:
  // "/r0" sends to "/r1", ... "/r<n-1>" to "/r<n>": n redirects in a row.
  std::unique_ptr<Router> make() {
    RouterConfig config;
    config.routes = {page("/"), page("/end"), redirectRoute("/old", "/end?from=old"), redirectRoute("/self", "/self"), page("/x"), page("/y"),
                     Route{.path = "/guarded",
                           .kind = PageKind::plain,
                           .builder = labelPage,
                           .redirect = [](const RouteState& s) -> std::optional<std::string> {
                             // extraAs gives null unless the extra is a string, so a navigation
                             // without one is sent to "/".
                             if (s.extraAs<std::string>() == nullptr) return "/";
                             return std::nullopt;
                           }}};
    for (int i = 0; i <= 8; ++i) config.routes.push_back(page("/r" + std::to_string(i)));
    config.redirect = [this](const RouteState& s) -> std::optional<std::string> {
      seen.push_back(s.matchedLocation);
      if (s.matchedLocation == "/x") return "/y";
      // The query makes this target differ from the "/x" that was asked for. The chain still
      // repeats itself by the second "/y", which is the third redirect and so under the limit of
      // five.
      if (s.matchedLocation == "/y") return "/x?again=1";
      if (s.matchedLocation.rfind("/r", 0) == 0) {
        // Drops the "/r" prefix and reads the rest as a number, so "/r3" gives 3 and leads to
        // "/r4" while 3 is below chainLength. A location starting with "/r" but without digits
        // after it would make stoi throw.
        const int i = std::stoi(s.matchedLocation.substr(2));
        if (i < chainLength) return "/r" + std::to_string(i + 1);
      }
      return std::nullopt;
    };
    config.onRedirectError = [this](const RedirectError& e) {
      errors.push_back(e.what());
      lastChain = e.chain();
    };
    return std::make_unique<Router>(std::move(config));
  }
  int chainLength = 0;
  std::vector<std::string> seen;
  std::vector<std::string> errors;
  std::vector<std::string> lastChain;
};

// With length 5 the chain ends on "/r5" after exactly five redirects, which the limit allows. With
// length 6 "/r5" sends on to "/r6", the sixth, and the push fails with the router still on "/r5".
TEST_F(RedirectTest, FiveRedirectsInARowAreFollowedASixthFails) {
  auto router = make();
  chainLength = 5;
  EXPECT_TRUE(router->go("/r0"));
  EXPECT_EQ(router->location(), "/r5");
  EXPECT_TRUE(errors.empty());

  chainLength = 6;
  EXPECT_FALSE(router->push("/r0"));
  EXPECT_EQ(router->location(), "/r5");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("more than 5 redirects"), std::string::npos) << errors[0];
  // Seven entries: the requested location and six targets, including the one that went over the
  // limit.
  EXPECT_EQ(lastChain, (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3", "/r4", "/r5", "/r6"}));
}

TEST_F(RedirectTest, ALoopFailsAtOnceAndTheScreenStays) {
  auto router = make();
  EXPECT_FALSE(router->go("/x"));
  EXPECT_EQ(router->location(), "/");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("loop"), std::string::npos) << errors[0];
}

// A target equal to the current location must not be taken to mean that no redirect is needed,
// because this route has no page to show.
TEST_F(RedirectTest, ARedirectOnlyRouteToItselfIsALoopNotAPage) {
  auto router = make();
  EXPECT_FALSE(router->go("/self"));
  EXPECT_EQ(router->location(), "/");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("loop"), std::string::npos) << errors[0];
}

TEST_F(RedirectTest, RedirectRoutesAndGuardsRunAfterTheRouterWideRedirect) {
  auto router = make();
  // Building the router already ran the redirect on the initial location; that entry is dropped.
  seen.clear();
  EXPECT_TRUE(router->go("/old"));
  EXPECT_EQ(router->location(), "/end?from=old");
  // The router-wide redirect ran on "/old", found nothing, and the route's own target applied. It
  // then ran again on that target, seen here without its query.
  EXPECT_EQ(seen, (std::vector<std::string>{"/old", "/end"}));
  router->go("/");
  // A push the guard turns away pushes its target instead.
  EXPECT_TRUE(router->push("/guarded"));
  EXPECT_EQ(locations(*router), (std::vector<std::string>{"/", "/"}));
  // Removes the second "/", so the next push starts from a single page again.
  router->pop();
  // The explicit std::string matters: std::any would hold a bare literal as a const char*.
  EXPECT_TRUE(router->push("/guarded", std::string("result")));
  EXPECT_EQ(locations(*router), (std::vector<std::string>{"/", "/guarded"}));
  EXPECT_EQ(*router->currentState()->extraAs<std::string>(), "result");
}

TEST(RouterRefresh, ANotificationReRunsTheRedirectOnTheCurrentLocation) {
  auto gate = std::make_shared<ChangeNotifier>();
  bool signedIn = false;
  auto recorder = std::make_shared<Recorder>();
  RouterConfig config;
  config.routes = {page("/login"), page("/"), page("/news/:id")};
  // Not signed in at first, so the constructor ends on "/login" instead of this location.
  config.initialLocation = "/news/1";
  config.refreshListenable = gate;
  config.observers = {recorder};
  config.redirect = [&](const RouteState& s) -> std::optional<std::string> {
    if (!signedIn && s.matchedLocation != "/login") return "/login";
    if (signedIn && s.matchedLocation == "/login") return "/";
    return std::nullopt;
  };
  Router router(std::move(config));
  int notifications = 0;
  auto sub = router.addListener([&] { ++notifications; });
  EXPECT_EQ(router.location(), "/login");
  recorder->take();

  gate->notifyListeners();  // nothing changed: nothing moves
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_EQ(notifications, 0);

  signedIn = true;
  gate->notifyListeners();
  EXPECT_EQ(router.location(), "/");
  // A refresh that changes the location replaces the whole stack: the old page is removed before
  // the new one is pushed, hence "over -". These two observer events reach the listeners as one
  // notification.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"remove /login over -", "push / over -"}));
  EXPECT_EQ(notifications, 1);

  router.push("/news/2");
  signedIn = false;
  gate->notifyListeners();
  // Both pages, "/" and "/news/2", give way to the login page, so nothing that needs a sign-in
  // stays beneath it.
  EXPECT_EQ(locations(router), std::vector<std::string>{"/login"});
}

TEST(RouterExtras, ExtrasSurviveAsValuesThroughTheCodec) {
  struct Opaque {
    int n;
  };
  RouterConfig config;
  config.routes = {page("/"), page("/p")};
  config.extraCodec = std::make_shared<BasicExtraCodec>();
  Router router(std::move(config));
  const char* text = "pointer into the caller";
  // Goes in as a const char* and comes out as a std::string, so the state owns its text and does
  // not depend on the caller's buffer.
  router.push("/p", text);
  ASSERT_NE(router.currentState()->extraAs<std::string>(), nullptr);
  EXPECT_EQ(*router.currentState()->extraAs<std::string>(), "pointer into the caller");
  router.replace("/p", 7);
  EXPECT_EQ(*router.currentState()->extraAs<int>(), 7);
  // A type local to this test still comes back with its type and value.
  router.replace("/p", Opaque{3});
  ASSERT_NE(router.currentState()->extraAs<Opaque>(), nullptr);
  EXPECT_EQ(router.currentState()->extraAs<Opaque>()->n, 3);
}

TEST(RouterStack, PushPopReplaceAndTheObserversHearOfEach) {
  auto recorder = std::make_shared<Recorder>();
  RouterConfig config;
  config.routes = {page("/"), page("/a"), page("/b"), page("/c")};
  config.observers = {recorder};
  Router router(std::move(config));
  int notifications = 0;
  auto sub = router.addListener([&] { ++notifications; });
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"push / over -"});
  // A single page cannot be popped, so pop refuses and the router does not end up empty.
  EXPECT_FALSE(router.canPop());
  EXPECT_FALSE(router.pop());

  router.push("/a");
  router.push("/b?x=1");
  EXPECT_TRUE(router.canPop());
  router.replace("/c");
  EXPECT_EQ(locations(router), (std::vector<std::string>{"/", "/a", "/c"}));
  EXPECT_TRUE(router.pop());
  EXPECT_EQ(router.location(), "/a");
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"push /a over /", "push /b?x=1 over /a",
                                                        "replace /c over /b?x=1", "pop /c over /a"}));

  // The popup's state carries the location "/a", so observers report "push /a over /a" although
  // the router's own location does not change. The returned future stays pending until the popup
  // is popped.
  auto closed = router.showPopup(RouteState{.uri = parseRouteUri("/a"), .pageKey = "dialog"},
                                 new Gtk::Label("dialog"));
  EXPECT_FALSE(closed.isReady());
  auto popup = router.rootNavigator().hasPopup();
  EXPECT_TRUE(popup);
  EXPECT_EQ(router.location(), "/a");  // a popup is not a location
  auto pop = router.maybePop();
  // The answer may arrive later, so the main loop runs until it does; the popup's own future is
  // awaited after it.
  EXPECT_TRUE(async::runUntil(pop));
  async::runUntil(closed);
  EXPECT_EQ(router.location(), "/a");

  router.go("/b");
  EXPECT_EQ(locations(router), std::vector<std::string>{"/b"});
  const auto events = recorder->take();
  // A go takes the old pages off from the top down and then pushes the new one over nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"push /a over /a", "pop /a over /a", "remove /a over -",
                                              "remove / over -", "push /b over -"}));
  // Two pushes, a replace, a pop, the popup opening and closing, and the go make seven. The
  // initial navigation came before the listener, and the refused pop changed nothing.
  EXPECT_EQ(notifications, 7);
}

// Every page and popup the router builds, watched until it is finalized.
class BuiltPages {
 public:
  // The builder keeps a pointer to this object, so it must outlive the router that holds the
  // route.
  Route route(std::string path) {
    return Route{.path = std::move(path), .builder = [this](const RouteState& state) -> Gtk::Widget* {
                   return watch(state.location(), Gtk::manage(new Gtk::Label(state.location())));
                 }};
  }
  // The weak reference does not keep the widget alive; it only clears the flag when the widget
  // goes away. The unary plus turns the lambda into the plain function pointer that the C call
  // takes. Flags are kept by name, so two live widgets with the same name would share one.
  Gtk::Widget* watch(const std::string& name, Gtk::Widget* widget) {
    alive_[name] = true;
    g_object_weak_ref(G_OBJECT(widget->gobj()), +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = false; },
                      &alive_[name]);
    return widget;
  }
  // A name that was never watched counts as not alive; the count comes first because at() would
  // throw.
  bool alive(const std::string& name) const { return alive_.count(name) != 0 && alive_.at(name); }

 private:
  std::map<std::string, bool> alive_;  // node-based: the flags stay where the weak refs point
};

// A page or popup that leaves the stack is destroyed then, with whatever it holds, not kept
// until the application ends.
TEST(RouterPages, PagesAndPopupsThatLeaveAreDestroyed) {
  BuiltPages built;
  RouterConfig config;
  config.routes = {built.route("/"), built.route("/a"), built.route("/b"), built.route("/c"), built.route("/d")};
  // Held by pointer so that the last step can destroy it while the flags are still there to be
  // read.
  auto router = std::make_unique<Router>(std::move(config));

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> alive;
    std::vector<std::string> gone;
  };
  // The steps share one router and depend on their order: "/", "/a", "/b", then "/b" popped, "/a"
  // replaced by "/c", a popup over "/c", and "/d" in place of everything.
  const Step steps[] = {
      {"pushes keep the pages below", [&] {
         router->push("/a");
         router->push("/b");
       }, {"/", "/a", "/b"}, {}},
      {"a pop", [&] { router->pop(); }, {"/", "/a"}, {"/b"}},
      {"a replace", [&] { router->replace("/c"); }, {"/", "/c"}, {"/a"}},
      {"a popup closed",
       [&] {
         // The popup shares the location "/c" with the page below it, so it is watched under a
         // name of its own. The router takes ownership of the label.
         auto closed = router->showPopup(RouteState{.uri = parseRouteUri("/c"), .pageKey = "dialog"},
                                         built.watch("dialog", new Gtk::Label("dialog")));
         EXPECT_TRUE(built.alive("dialog"));
         EXPECT_TRUE(async::runUntil(router->maybePop()));
         async::runUntil(closed);
       },
       {"/", "/c"},
       {"dialog"}},
      {"a go that keeps nothing", [&] { router->go("/d"); }, {"/d"}, {"/", "/c"}},
      {"the router's end", [&] { router.reset(); }, {}, {"/d"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // Pending main-loop work runs before the checks, so a widget released there already counts as
    // gone.
    test::pumpPending();
    for (const auto& name : step.alive) EXPECT_TRUE(built.alive(name)) << name << " is still shown or below";
    for (const auto& name : step.gone) EXPECT_FALSE(built.alive(name)) << name << " outlived its place";
  }
}

// A framed page goes through the app's frame, and framed and unframed pages (not plain ones)
// through the transition hook.
TEST(RouterPages, FramesAndTransitions) {
  std::vector<std::string> transitions;
  RouterConfig config;
  config.routes = {page("/"), page("/framed", {}, PageKind::framed), page("/bare", {}, PageKind::unframed)};
  // The screen becomes a child of the new frame, and the frame is what the router shows. Its name
  // lets the test see that the transition receives the outer widget and not the label inside.
  config.frame = [](Gtk::Widget* screen, const RouteState&) {
    auto* frame = Gtk::manage(new Gtk::Frame());
    frame->set_name("app-frame");
    frame->add(*screen);
    return frame;
  };
  config.transition = [&](Gtk::Widget& entering, const RouteState& s, TransitionDirection d) {
    transitions.push_back(s.location() + (d == TransitionDirection::push ? " push" : " other") + " " +
                          entering.get_name());
  };
  Router router(std::move(config));
  router.push("/framed");
  router.push("/bare");
  router.push("/");
  router.pop();
  // The two pushes of "/" and "/framed" differ: the plain page adds no entry, even when pushed on
  // top. Popping it uncovers "/bare", which runs the hook once more with a direction other than
  // push.
  EXPECT_EQ(transitions, (std::vector<std::string>{"/framed push app-frame", "/bare push /bare", "/bare other /bare"}));
}

// The tab shell: a row of branch buttons over the branch container.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RouterConfig config;
    config.routes = {page("/login"), page("/news/:id")};
    ShellRoute shell;
    // Gives three branches with a details page below each root, such as "/details/:id" and
    // "/subs/details/:id". One recorder serves all branches, so their events land in a single list
    // in order.
    for (const char* root : {"/", "/subs", "/settings"}) {
      ShellBranch branch;
      branch.routes = {page(root, {page("details/:id")})};
      branch.observers = {branchRecorder};
      shell.branches.push_back(std::move(branch));
    }
    // Runs once for each shell that is built, not for each tab switch; shellBuilds lets the tests
    // check that.
    shell.builder = [this](ShellState& state) {
      shellBuilds++;
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      auto* tabs = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
      for (int i = 0; i < state.branchCount(); ++i) {
        auto* button = Gtk::manage(new Gtk::Button("Tab " + std::to_string(i)));
        button->signal_clicked().connect([&state, i] { state.goBranch(i); });
        tabs->pack_start(*button);
      }
      box->pack_start(state.branchContainer(), true, true);
      box->pack_end(*tabs, false, false);
      // The container and buttons must be visible for the branch pages inside them to be mapped.
      box->show_all();
      return box;
    };
    config.shell = std::move(shell);
    config.observers = {rootRecorder};
    router = std::make_unique<Router>(std::move(config));
    window.setChild(GTK_WIDGET(router->view().gobj()));
    // A page can only be mapped inside a shown window, so the tests that follow would be pointless
    // without it.
    ASSERT_TRUE(window.showAndWait());
  }
  // The router goes first, while the window holding its view and the recorders it reports to still
  // exist.
  void TearDown() override { router.reset(); }

  // Null for a branch that has not been opened yet, as its navigator has no pages. The shell must
  // exist: after a go to a location outside it, shell() is null.
  Gtk::Widget* topWidget(int branch) {
    const auto& pages = router->shell()->navigator(branch).pages();
    return pages.empty() ? nullptr : pages.back().widget;
  }

  test::TestWindow window{480, 400, "qv-router-shell"};
  std::shared_ptr<Recorder> rootRecorder = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> branchRecorder = std::make_shared<Recorder>();
  std::unique_ptr<Router> router;
  int shellBuilds = 0;
};

TEST_F(ShellTest, BranchStacksSurviveTabSwitchesAndHiddenBranchesAreNotMapped) {
  EXPECT_EQ(router->location(), "/");
  router->push("/details/4");
  EXPECT_EQ(locations(*router), (std::vector<std::string>{"/", "/details/4"}));
  // Kept to compare by address later: the same pointer after switching tabs shows that the page
  // was not rebuilt.
  Gtk::Widget* details = topWidget(0);
  ASSERT_NE(details, nullptr);
  test::pumpUntil([&] { return details->get_mapped(); });
  anim::WidgetTicker ticker(*details);
  int ticks = 0;
  ticker.start([&](std::chrono::microseconds) { ++ticks; });
  // The ticker must have run at least once, or finding it stopped later would prove nothing.
  test::pumpUntil([&] { return ticks > 0; });

  std::vector<std::pair<int, std::string>> selected;
  // The location is read inside the listener, so the pair records what the router showed at the
  // moment of the call.
  auto selection = router->shell()->onBranchChanged(
      [&](int index) { selected.emplace_back(index, router->location().value_or("")); });
  router->shell()->goBranch(1);
  EXPECT_EQ(router->location(), "/subs");
  // Told after the branch's first page is in place.
  EXPECT_EQ(selected, (std::vector<std::pair<int, std::string>>{{1, "/subs"}}));
  test::pumpUntil([&] { return topWidget(1) != nullptr && topWidget(1)->get_mapped(); });
  EXPECT_TRUE(topWidget(1)->get_mapped());
  // Still built, no longer mapped: it paints and ticks nothing.
  EXPECT_EQ(topWidget(0), details);
  EXPECT_FALSE(details->get_mapped());
  // The ticker stays started while its widget is hidden but does not tick, and resumes without a
  // new start once the page is mapped again.
  EXPECT_TRUE(ticker.isActive());
  EXPECT_FALSE(ticker.isTicking());
  EXPECT_FALSE(details->get_child_visible() && details->get_mapped());

  // The branch already shows "/subs", and that page is kept: the branch recorder later lists only
  // the push of the details page.
  router->go("/subs/details/8");
  EXPECT_EQ(locations(*router), (std::vector<std::string>{"/subs", "/subs/details/8"}));

  router->shell()->goBranch(0);
  EXPECT_EQ(locations(*router), (std::vector<std::string>{"/", "/details/4"}));
  EXPECT_EQ(topWidget(0), details);
  // One call for each switch; the go inside branch 1 did not change the branch and told nobody.
  EXPECT_EQ(selected.size(), 2u);
  test::pumpUntil([&] { return details->get_mapped(); });
  EXPECT_TRUE(ticker.isTicking());
  EXPECT_EQ(shellBuilds, 1);

  // A branch pops inside its own stack first.
  EXPECT_TRUE(router->canPop());
  EXPECT_TRUE(router->pop());
  EXPECT_EQ(router->location(), "/");
  // With the branch at its root and nothing beneath the shell, there is nothing left to pop.
  EXPECT_FALSE(router->canPop());
  // The root navigator saw just the shell arrive. Branch pages are reported to the branch
  // observers, and switching back to an opened branch adds no event there.
  EXPECT_EQ(rootRecorder->take(), std::vector<std::string>{"push shell over -"});
  EXPECT_EQ(branchRecorder->take(),
            (std::vector<std::string>{"push / over -", "push /details/4 over /", "push /subs over -",
                                      "push /subs/details/8 over /subs", "pop /details/4 over /"}));
}

TEST_F(ShellTest, APageOverTheShellCoversItAndPopsBackToIt) {
  router->shell()->goBranch(2);
  router->push("/news/3");
  // The stack lists the visible branch's pages and then the page over the shell; the other
  // branches do not appear.
  EXPECT_EQ(locations(*router), (std::vector<std::string>{"/settings", "/news/3"}));
  auto* branchTop = topWidget(2);
  // The covered page stays in its branch but is unmapped, which may take a few turns of the main
  // loop.
  test::pumpUntil([&] { return !branchTop->get_mapped(); });
  EXPECT_FALSE(branchTop->get_mapped());
  EXPECT_TRUE(router->pop());
  EXPECT_EQ(router->location(), "/settings");
  test::pumpUntil([&] { return branchTop->get_mapped(); });
  EXPECT_TRUE(branchTop->get_mapped());

  // A go to a top-level location takes the shell away; a tab location brings a new one.
  router->go("/login");
  EXPECT_EQ(router->shell(), nullptr);
  router->go("/subs");
  EXPECT_EQ(locations(*router), std::vector<std::string>{"/subs"});
  // The second shell is built from scratch and opens directly on the branch that owns "/subs",
  // index 1.
  EXPECT_EQ(shellBuilds, 2);
  EXPECT_EQ(router->shell()->currentIndex(), 1);
}

}  // namespace
}  // namespace qv::router
