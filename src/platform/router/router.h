#pragma once
// The declarative router: a route table, redirects, a tab shell with one navigator per
// branch, and the widget that shows the current stack.
//
//   router::RouterConfig config;
//   config.routes = {{.path = "/news/:id", .kind = router::PageKind::framed, .builder = buildNewsItem}};
//   config.redirect = [](const router::RouteState& s) -> std::optional<std::string> { ... };
//   router::Router router(std::move(config));
//   window.add(router.view());
//   router.push("/news/7");

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtkmm/stack.h>

#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/router/listenable.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/router/route_extra_codec.h"

namespace qv::router {

// A navigation the redirects could not settle: more redirects in a row than the limit, or a
// chain that came back to a location it had passed. The router stays where it was.
class RedirectError : public std::runtime_error {
 public:
  RedirectError(std::string detail, std::vector<std::string> chain)
      : std::runtime_error("RedirectError: " + detail), chain_(std::move(chain)) {}
  // The requested location and every target after it.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

// Wraps a framed page's screen in the app's frame; returns the new outer widget.
using PageFrame = std::function<Gtk::Widget*(Gtk::Widget* screen, const RouteState& state)>;

struct RouterConfig {
  std::vector<Route> routes;
  std::optional<ShellRoute> shell;
  std::string initialLocation = "/";
  // Runs on every navigation before the routes' own redirects: a target or none.
  std::function<std::optional<std::string>(const RouteState&)> redirect;
  int redirectLimit = 5;
  // Each notification re-runs the redirects on the current location.
  std::shared_ptr<Listenable> refreshListenable;
  std::shared_ptr<const RouteExtraCodec> extraCodec;
  // A location no route matches; the router keeps what it shows.
  std::function<void(const RouteUri&)> onUnknownRoute;
  std::function<void(const RedirectError&)> onRedirectError;
  std::vector<std::shared_ptr<NavigatorObserver>> observers;  // of the root navigator
  PageFrame frame;
  PageTransition transition;  // framed and unframed pages
};

class Router;

// What the shell builder is handed: the branch container and the switch between branches.
class ShellState {
 public:
  ShellState(Router& router, const ShellRoute& shell);
  ~ShellState();
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  // Holds every branch navigator's view; only the current one is mapped.
  Gtk::Widget& branchContainer() { return container_; }
  int currentIndex() const { return current_; }
  // Shows branch `index` with the stack it had; a branch opened for the first time goes to
  // its root (through the redirects). `initialLocation` goes to the branch root even when the
  // branch has a stack.
  void goBranch(int index, bool initialLocation = false);
  Navigator& navigator(int index) { return *navigators_.at(static_cast<std::size_t>(index)); }
  int branchCount() const { return static_cast<int>(navigators_.size()); }
  // Tells the shell widget the current branch changed (to select its tab).
  async::Subscription onBranchChanged(std::function<void(int)> listener);

 private:
  friend class Router;
  void setCurrent(int index);

  Router& router_;
  const ShellRoute& shell_;
  std::vector<std::unique_ptr<Navigator>> navigators_;
  Gtk::Stack container_;
  int current_ = 0;
  ChangeNotifier branchChanged_;
  bool branchChangePending_ = false;
};

class Router : public Listenable {
 public:
  explicit Router(RouterConfig config);
  ~Router() override;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The stack becomes the pages of `location` (a tab location: the shell with that branch).
  // False when the location was unknown or its redirects failed; then nothing changed.
  bool go(const std::string& location, std::any extra = {});
  // Pushes the page of `location` over the current one (for a tab location: over the
  // branch's stack, the shell brought to the top).
  bool push(const std::string& location, std::any extra = {});
  // Like push, in place of the current top page.
  bool replace(const std::string& location, std::any extra = {});
  // Pops the topmost popup or page; false when nothing could be popped.
  bool pop();
  // The same as an answer that may come later, for callers that await it.
  async::Future<bool> maybePop();
  bool canPop() const;
  // Shows `content` (the router owns it) over everything until popped.
  async::Future<void> showPopup(RouteState state, Gtk::Widget* content);

  // Whether a route of the table matches the location (its redirects aside); nothing moves.
  bool matches(const std::string& location) const;

  // The page shown on top (popups aside), none while nothing is shown.
  std::optional<RouteState> currentState() const;
  // The full location of currentState (query included), none while nothing is shown.
  std::optional<std::string> location() const;
  // Every page of the visible chain, bottom first (the shell's visible branch included).
  std::vector<RouteState> currentStack() const;
  ShellState* shell() { return shell_.get(); }
  Navigator& rootNavigator() { return root_; }
  Gtk::Widget& view() { return root_.view(); }

  // Change notifications: after every change of what is shown.
  async::Subscription addListener(std::function<void()> listener) override;

 private:
  friend class ShellState;
  struct Pattern {
    std::string fullPath;
    std::vector<std::string> segments;
    std::vector<const Route*> chain;
    std::vector<std::string> chainPaths;  // full pattern of each route of the chain
    int branch = -1;
    int literals = 0;
  };
  struct Resolved {
    RouteUri uri;
    std::any extra;
    const Pattern* pattern = nullptr;
    std::map<std::string, std::string> params;
  };
  enum class Mode { go, push, replace };

  void addPatterns(const std::vector<Route>& routes, const std::string& parent, std::vector<const Route*> chain,
                   std::vector<std::string> chainPaths, int branch);
  const Pattern* match(const RouteUri& uri, std::map<std::string, std::string>& params) const;
  RouteState stateFor(const Resolved& resolved, std::size_t chainIndex);
  std::optional<Resolved> resolve(const std::string& location, std::any extra);
  Navigator::Page pageFor(const Resolved& resolved, std::size_t chainIndex);
  Navigator::Page shellPage();
  bool shellOnTop() const;
  bool navigate(Mode mode, const std::string& location, std::any extra);
  void applyResolved(Mode mode, Resolved resolved);
  void refresh();
  void changed();
  std::any roundTrip(std::any extra) const;

  RouterConfig config_;
  std::vector<Pattern> patterns_;
  Navigator root_;
  std::unique_ptr<ShellState> shell_;
  NavRoutePtr shellRoute_;
  ChangeNotifier changes_;
  async::Subscription refreshSubscription_;
  std::uint64_t pageCounter_ = 0;
  int depth_ = 0;  // navigations in progress; notifications wait for the outermost
  bool dirty_ = false;
};

}  // namespace qv::router
