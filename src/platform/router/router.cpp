/*
 * Turns location strings into pages on navigators and tells listeners when what is shown has
 * changed. The constructor flattens the route tables into patterns_, whose Route pointers lead
 * into config_, so those tables must stay in place unchanged. A navigation passes through
 * navigate: resolve matches the location and follows redirects, then applyResolved puts pages on
 * the root navigator or, for a tab location, on a branch navigator inside the shell. depth_ counts
 * the operations under way and dirty_ records that something moved; changed notifies only when the
 * outermost operation has ended.
 */
#include "platform/router/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include <gtkmm/container.h>

namespace qv::router {
namespace {

// Expects a path that starts with "/" and skips that first character. "/news/5" gives "news" and
// "5"; "/" gives no segments, so a root pattern matches only the root location.
std::vector<std::string> splitSegments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start < path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// A child with a leading "/" ignores its parent. Otherwise the parser cleans up the join: parent
// "/" and child "apps" make "//apps", which becomes "/apps".
std::string joinPath(const std::string& parent, const std::string& child) {
  if (!child.empty() && child.front() == '/') return parseRouteUri(child).path;
  return parseRouteUri(parent + "/" + child).path;
}

// Runs for each route while the table is built, so a faulty table throws from the Router
// constructor and not at the first visit.
void validate(const Route& route) {
  if (route.kind == PageKind::redirect) {
    if (route.redirectTo.empty()) throw std::invalid_argument("redirect route without a target: " + route.path);
  } else if (!route.builder) {
    throw std::invalid_argument("route without a page builder: " + route.path);
  }
}

}  // namespace

// ---- ShellState ----

ShellState::ShellState(Router& router, const ShellRoute& shell) : router_(router), shell_(shell) {
  // Without homogeneous sizing the stack asks for the size of the visible branch, not of the
  // largest one.
  container_.set_hhomogeneous(false);
  container_.set_vhomogeneous(false);
  container_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  container_.set_halign(Gtk::ALIGN_FILL);
  container_.set_valign(Gtk::ALIGN_FILL);
  for (std::size_t i = 0; i < shell.branches.size(); ++i) {
    auto navigator = std::make_unique<Navigator>(shell.branches[i].observers);
    navigator->setTransition(router.config_.transition);
    container_.add(navigator->view(), fmt::format("branch-{}", i));
    // A GTK stack can switch only to a child that is itself shown, so each view is shown before
    // setCurrent may select it.
    navigator->view().show();
    navigators_.push_back(std::move(navigator));
  }
  container_.show();
}

ShellState::~ShellState() {
  // The shell widget is about to be destroyed with everything in it; the branches are ours.
  if (auto* parent = container_.get_parent()) parent->remove(container_);
  for (auto it = navigators_.rbegin(); it != navigators_.rend(); ++it) {
    (*it)->clear();
    // The view is a member of its navigator, so it has to leave the container before
    // navigators_.clear() destroys it.
    container_.remove((*it)->view());
  }
  navigators_.clear();
}

// Switches the visible branch and leaves its pages alone; an index out of range is ignored.
// Callers must go on to changed(), which delivers the pending notice.
void ShellState::setCurrent(int index) {
  if (index < 0 || index >= branchCount()) return;
  const bool moved = index != current_;
  current_ = index;
  // Only the visible child of a stack is mapped: the other branches keep their widgets but
  // paint, hit-test, take focus and tick nothing.
  container_.set_visible_child(navigators_[static_cast<std::size_t>(index)]->view());
  // Told once the navigation is complete, so a tab bar that reacts by switching branches
  // does not re-enter a navigation half done.
  if (moved) branchChangePending_ = true;
}

void ShellState::goBranch(int index, bool initialLocation) {
  if (index < 0 || index >= branchCount()) return;
  auto& navigator = *navigators_[static_cast<std::size_t>(index)];
  // A branch that was never opened, or one asked for its start, goes through a full go to its
  // first route, redirects included. Otherwise the branch reappears with the stack it had, and no
  // redirect is run.
  if (initialLocation || navigator.pages().empty()) {
    router_.go(shell_.branches[static_cast<std::size_t>(index)].routes.front().path);
    return;
  }
  ++router_.depth_;
  const auto& rootPages = router_.root_.pages();
  for (std::size_t i = 0; i < rootPages.size(); ++i) {
    // Pages lying over the shell would hide the branch, so they are taken off. rootPages is a
    // reference, so the loop condition sees the shortened stack.
    if (rootPages[i].route == router_.shellRoute_) router_.root_.removeAbove(i);
  }
  const bool moved = index != current_;
  setCurrent(index);
  --router_.depth_;
  if (moved) router_.dirty_ = true;
  router_.changed();
}

async::Subscription ShellState::onBranchChanged(std::function<void(int)> listener) {
  // The index is read when the notice goes out, so switching from 0 to 2 to 1 within one
  // navigation gives a single call with 1.
  return branchChanged_.addListener([this, listener = std::move(listener)] { listener(current_); });
}

// ---- Router ----

Router::Router(RouterConfig config) : config_(std::move(config)), root_(config_.observers) {
  root_.setTransition(config_.transition);
  // Branch -1 marks routes outside the shell. They enter the table first, so on a tie in literal
  // segments they win over tab routes.
  addPatterns(config_.routes, "", {}, {}, -1);
  if (config_.shell) {
    if (!config_.shell->builder) throw std::invalid_argument("shell route without a builder");
    for (std::size_t b = 0; b < config_.shell->branches.size(); ++b) {
      if (config_.shell->branches[b].routes.empty()) throw std::invalid_argument("shell branch without routes");
      addPatterns(config_.shell->branches[b].routes, "", {}, {}, static_cast<int>(b));
    }
  }
  if (config_.refreshListenable) {
    refreshSubscription_ = config_.refreshListenable->addListener([this] { refresh(); });
  }
  // Comes last because it matches against the finished patterns and may already build pages and
  // call the configured hooks.
  go(config_.initialLocation);
}

Router::~Router() {
  // The listener captures this, so it is cut off before anything it would touch is taken down.
  refreshSubscription_.cancel();
  if (auto* parent = root_.view().get_parent()) parent->remove(root_.view());
  // Pages first: the shell page's teardown still needs the shell.
  root_.clear();
  shell_.reset();
}

// Adds one pattern per route, parent before children. chain and chainPaths run from the outermost
// route to this one: "/news" with child ":id" gives the child the full path "/news/:id" and the
// chain paths "/news" and "/news/:id". literals is 1 there, as only "news" is fixed.
void Router::addPatterns(const std::vector<Route>& routes, const std::string& parent, std::vector<const Route*> chain,
                         std::vector<std::string> chainPaths, int branch) {
  for (const auto& route : routes) {
    validate(route);
    Pattern pattern;
    pattern.fullPath = joinPath(parent, route.path);
    pattern.segments = splitSegments(pattern.fullPath);
    pattern.chain = chain;
    pattern.chain.push_back(&route);
    pattern.chainPaths = chainPaths;
    pattern.chainPaths.push_back(pattern.fullPath);
    pattern.branch = branch;
    pattern.literals = static_cast<int>(std::count_if(pattern.segments.begin(), pattern.segments.end(),
                                                      [](const std::string& s) { return s.empty() || s[0] != ':'; }));
    // The pattern is copied in and the local one used for the recursion, which grows patterns_ and
    // could leave a reference into it dangling.
    patterns_.push_back(pattern);
    addPatterns(route.children, pattern.fullPath, pattern.chain, pattern.chainPaths, branch);
  }
}

// The most literal segments win, so "/news/latest" beats "/news/:id"; among equals, the
// first in the table.
const Router::Pattern* Router::match(const RouteUri& uri, std::map<std::string, std::string>& params) const {
  const auto segments = splitSegments(uri.path);
  const Pattern* best = nullptr;
  std::map<std::string, std::string> bestParams;
  for (const auto& pattern : patterns_) {
    if (pattern.segments.size() != segments.size()) continue;
    // Skipping equal counts as well as lower ones is what keeps the earlier entry on a tie.
    if (best != nullptr && pattern.literals <= best->literals) continue;
    std::map<std::string, std::string> found;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const auto& want = pattern.segments[i];
      if (!want.empty() && want[0] == ':') {
        // Decoded only after the path was split, so "/share/a%2Fb" against "/share/:id" gives id =
        // "a/b" from a single segment.
        auto value = percentDecode(segments[i], false);
        if (value.empty()) ok = false;
        found[want.substr(1)] = std::move(value);
      } else {
        // Fixed segments are compared as written, without decoding: "/%6Eews" does not match
        // "/news".
        ok = want == segments[i];
      }
    }
    if (!ok) continue;
    best = &pattern;
    bestParams = std::move(found);
  }
  params = std::move(bestParams);
  return best;
}

// The value may change its C++ type here: with BasicExtraCodec a const char* comes back as a
// std::string. Without a codec it passes through untouched.
std::any Router::roundTrip(std::any extra) const {
  if (!config_.extraCodec) return extra;
  auto encoded = config_.extraCodec->encode(extra);
  // A type the codec does not know is handed on as it is rather than lost.
  if (!encoded) return extra;
  return config_.extraCodec->decode(*encoded);
}

// Describes one level of the matched chain. For "/news/5/apps?x=1" under "/news/:id/apps", the
// parent "/news/:id" gets the location "/news/5" and id = "5", without query or extra; the last
// level gets the whole location and the extra.
RouteState Router::stateFor(const Resolved& resolved, std::size_t chainIndex) {
  const auto& pattern = *resolved.pattern;
  RouteState state;
  state.fullPath = pattern.chainPaths[chainIndex];
  const auto own = splitSegments(state.fullPath);
  for (const auto& segment : own) {
    // Only parameters named in this level's own pattern are copied, so a parent page does not see
    // those of its children.
    if (!segment.empty() && segment[0] == ':') {
      const auto it = resolved.params.find(segment.substr(1));
      if (it != resolved.params.end()) state.pathParameters.insert(*it);
    }
  }
  if (chainIndex + 1 == pattern.chain.size()) {
    state.uri = resolved.uri;
    state.matchedLocation = resolved.uri.path;
    state.extra = resolved.extra;
  } else {
    const auto segments = splitSegments(resolved.uri.path);
    std::string location;
    // The segments are still percent-encoded, so parsing the rebuilt text does not split an
    // encoded "/".
    for (std::size_t i = 0; i < own.size(); ++i) location += "/" + segments[i];
    state.uri = parseRouteUri(location);
    state.matchedLocation = state.uri.path;
  }
  return state;
}

// Asks the table alone: no redirect runs and no callback is called, and a redirect-only route
// counts as a match.
bool Router::matches(const std::string& location) const {
  std::map<std::string, std::string> params;
  return match(parseRouteUri(location), params) != nullptr;
}

// Follows redirects until a location may be shown. Each hop is matched and checked afresh and
// carries the caller's extra along. None means that a hop matched no route or that the redirects
// failed; the matching callback, if set, has then been called.
std::optional<Router::Resolved> Router::resolve(const std::string& location, std::any extra) {
  std::vector<std::string> chain{location};
  std::vector<RouteUri> seen;
  std::string current = location;
  for (int redirects = 0;; ++redirects) {
    Resolved resolved;
    resolved.uri = parseRouteUri(current);
    resolved.extra = extra;
    resolved.pattern = match(resolved.uri, resolved.params);
    if (resolved.pattern == nullptr) {
      if (config_.onUnknownRoute) config_.onUnknownRoute(resolved.uri);
      return std::nullopt;
    }
    seen.push_back(resolved.uri);
    const auto last = resolved.pattern->chain.size() - 1;
    std::optional<std::string> target;
    if (config_.redirect) target = config_.redirect(stateFor(resolved, last));
    // Guards run from the outermost route inwards and the first target ends the search, so a
    // parent's guard also covers its children.
    for (std::size_t i = 0; !target && i <= last; ++i) {
      const Route& route = *resolved.pattern->chain[i];
      if (route.kind == PageKind::redirect) {
        target = route.redirectTo;
      } else if (route.redirect) {
        target = route.redirect(stateFor(resolved, i));
      }
    }
    // One redirect route anywhere in the chain is enough, because a go would need a page from each
    // level.
    const bool redirectOnly = std::any_of(resolved.pattern->chain.begin(), resolved.pattern->chain.end(),
                                          [](const Route* r) { return r->kind == PageKind::redirect; });
    // A redirect answering the location itself means "stay"; but a redirect-only route has no
    // page to stay on, so pointing at itself is a loop.
    if (!redirectOnly && (!target || parseRouteUri(*target) == resolved.uri)) return resolved;
    if (!target) target = current;
    chain.push_back(*target);
    const auto next = parseRouteUri(*target);
    std::optional<std::string> failure;
    if (next == resolved.uri && redirectOnly) {
      failure = fmt::format("redirect loop from {} back to {}", location, *target);
    } else if (redirects + 1 > config_.redirectLimit) {
      // With a limit of 5, five redirects are followed and the sixth fails.
      failure = fmt::format("more than {} redirects in a row from {}", config_.redirectLimit, location);
    } else if (std::find(seen.begin(), seen.end(), next) != seen.end()) {
      // Parsed locations are compared, so "/a" to "/b" to "/a/" is found as a loop. Targets whose
      // query differs each time count as new, and only the limit stops them.
      failure = fmt::format("redirect loop from {} back to {}", location, *target);
    }
    if (failure) {
      // The chain holds the starting location and each target up to the one that failed, such as
      // "/a", "/b", "/a".
      if (config_.onRedirectError) config_.onRedirectError(RedirectError(*failure, chain));
      return std::nullopt;
    }
    current = *target;
  }
}

Navigator::Page Router::pageFor(const Resolved& resolved, std::size_t chainIndex) {
  auto state = stateFor(resolved, chainIndex);
  state.pageKey = fmt::format("page-{}", ++pageCounter_);
  // Only the last level receives the extra, after the codec; the redirects in resolve saw it as
  // the caller passed it.
  if (chainIndex + 1 == resolved.pattern->chain.size()) state.extra = roundTrip(resolved.extra);
  const Route* route = resolved.pattern->chain[chainIndex];
  Navigator::Page page;
  page.route = std::make_shared<NavRoute>(NavRouteKind::page, state);
  page.animated = route->kind == PageKind::framed || route->kind == PageKind::unframed;
  // Runs later, when the page joins a stack. The route pointer leads into config_, and the state
  // is captured by value so it outlives this call.
  page.make = [this, route, state] {
    Gtk::Widget* screen = route->builder(state);
    // Managed, so the container the frame puts the screen into takes over its ownership.
    if (route->kind == PageKind::framed && config_.frame) screen = config_.frame(Gtk::manage(screen), state);
    return screen;
  };
  return page;
}

Navigator::Page Router::shellPage() {
  RouteState state;
  state.pageKey = "shell";
  Navigator::Page page;
  page.route = std::make_shared<NavRoute>(NavRouteKind::page, state);
  // A go may build a new shell before the old one's page is torn down: each page tears down
  // only the shell it made.
  auto made = std::make_shared<ShellState*>(nullptr);
  // The shell exists only once this has run, so its address reaches teardown through the shared
  // made. The assignment constructs the new shell before it destroys the old one.
  page.make = [this, made] {
    shell_ = std::make_unique<ShellState>(*this, *config_.shell);
    *made = shell_.get();
    return config_.shell->builder(*shell_);
  };
  page.teardown = [this, made] {
    if (shell_.get() == *made) shell_.reset();
  };
  return page;
}

bool Router::shellOnTop() const {
  // All parts are needed: a page pushed over the shell leaves shell_ and the active route in
  // place, yet the tabs are not what the user sees.
  return shell_ && shellRoute_ && shellRoute_->isActive() && root_.topPage() == shellRoute_;
}

void Router::applyResolved(Mode mode, Resolved resolved) {
  const auto& pattern = *resolved.pattern;
  const auto last = pattern.chain.size() - 1;
  // Outside the tabs, a go lays down one page for each level of the chain, while push and replace
  // bring only the last. A go to "/a/b" can thus leave "/a" beneath it; a push of "/a/b" adds one
  // page.
  if (pattern.branch < 0) {
    if (mode == Mode::go) {
      std::vector<Navigator::Page> pages;
      for (std::size_t i = 0; i <= last; ++i) pages.push_back(pageFor(resolved, i));
      root_.setPages(std::move(pages));
    } else if (mode == Mode::push) {
      root_.push(pageFor(resolved, last));
    } else {
      root_.replaceTop(pageFor(resolved, last));
    }
    dirty_ = true;
    return;
  }
  // A tab location: the shell comes to the top of the root stack first.
  std::optional<std::size_t> shellIndex;
  const auto& rootPages = root_.pages();
  for (std::size_t i = 0; i < rootPages.size(); ++i) {
    if (rootPages[i].route == shellRoute_ && shellRoute_->isActive()) shellIndex = i;
  }
  if (mode == Mode::go || !shellIndex) {
    // With the shell already at the bottom, only the pages over it go, so the other branches keep
    // their stacks. In the other case the root stack is replaced by a new shell, even for a push
    // or replace when no shell is there.
    if (shellIndex && *shellIndex == 0) {
      root_.removeAbove(0);
    } else {
      auto page = shellPage();
      shellRoute_ = page.route;
      std::vector<Navigator::Page> pages;
      pages.push_back(std::move(page));
      root_.setPages(std::move(pages));
    }
  } else {
    root_.removeAbove(*shellIndex);
  }
  // shell_ is set by now, because a new shell page's make ran when the page joined the root stack.
  shell_->setCurrent(pattern.branch);
  auto& navigator = shell_->navigator(pattern.branch);
  // An unopened branch gets the whole chain even on a push, so the parent pages lie beneath the
  // new one.
  if (mode == Mode::go || navigator.pages().empty()) {
    std::vector<Navigator::Page> pages;
    for (std::size_t i = 0; i <= last; ++i) pages.push_back(pageFor(resolved, i));
    navigator.setPages(std::move(pages));
  } else if (mode == Mode::push) {
    navigator.push(pageFor(resolved, last));
  } else {
    navigator.replaceTop(pageFor(resolved, last));
  }
  dirty_ = true;
}

// True when the location resolved and was applied. An exception from a hook or builder passes on
// to the caller, but depth_ is restored first, since a count left above zero would silence all
// later notifications.
bool Router::navigate(Mode mode, const std::string& location, std::any extra) {
  ++depth_;
  bool done = false;
  try {
    auto resolved = resolve(location, std::move(extra));
    if (resolved) {
      applyResolved(mode, std::move(*resolved));
      done = true;
    }
  } catch (...) {
    --depth_;
    changed();
    throw;
  }
  --depth_;
  changed();
  return done;
}

void Router::changed() {
  if (depth_ > 0 || !dirty_) return;
  // Cleared before the listeners run, so a listener that navigates sets it again and gets its own
  // round of notices.
  dirty_ = false;
  if (shell_ && shell_->branchChangePending_) {
    shell_->branchChangePending_ = false;
    shell_->branchChanged_.notifyListeners();
  }
  changes_.notifyListeners();
}

bool Router::go(const std::string& location, std::any extra) { return navigate(Mode::go, location, std::move(extra)); }
bool Router::push(const std::string& location, std::any extra) {
  return navigate(Mode::push, location, std::move(extra));
}
bool Router::replace(const std::string& location, std::any extra) {
  return navigate(Mode::replace, location, std::move(extra));
}

// Closes the nearest thing first: a popup, then a page inside the visible tab, then a root page.
// With "/news" and "/news/5" in the tab, the first call returns to "/news"; the next falls through
// to the root stack, which refuses if the shell is its only page.
bool Router::pop() {
  bool popped = false;
  ++depth_;
  if (root_.hasPopup()) {
    popped = root_.pop();
  } else if (shellOnTop() && shell_->navigator(shell_->currentIndex()).canPop()) {
    popped = shell_->navigator(shell_->currentIndex()).pop();
  } else {
    popped = root_.pop();
  }
  --depth_;
  if (popped) dirty_ = true;
  changed();
  return popped;
}

async::Future<bool> Router::maybePop() { return async::makeReady(pop()); }

bool Router::canPop() const {
  if (root_.canPop()) return true;
  return shellOnTop() && shell_->navigator(shell_->currentIndex()).canPop();
}

async::Future<void> Router::showPopup(RouteState state, Gtk::Widget* content) {
  // Popups go on the root navigator, so they cover the shell as well. Listeners are told, though
  // currentState still reports the page beneath.
  auto closed = root_.pushPopup(std::move(state), content);
  dirty_ = true;
  changed();
  return closed;
}

std::optional<RouteState> Router::currentState() const {
  const auto top = root_.topPage();
  if (!top) return std::nullopt;
  // The shell page has no location of its own, so the top page of the visible branch answers for
  // it.
  if (top == shellRoute_ && shell_) {
    const auto inner = shell_->navigator(shell_->currentIndex()).topPage();
    if (!inner) return std::nullopt;
    return inner->state();
  }
  return top->state();
}

std::optional<std::string> Router::location() const {
  auto state = currentState();
  if (!state) return std::nullopt;
  return state->location();
}

std::vector<RouteState> Router::currentStack() const {
  std::vector<RouteState> out;
  for (const auto& page : root_.pages()) {
    // The shell's entry is replaced by the pages of the visible branch: a shell showing "/news"
    // and "/news/5" with "/login" pushed over it gives those three in that order.
    if (page.route == shellRoute_ && shell_) {
      for (const auto& inner : shell_->navigator(shell_->currentIndex()).pages()) out.push_back(inner.route->state());
    } else {
      out.push_back(page.route->state());
    }
  }
  return out;
}

async::Subscription Router::addListener(std::function<void()> listener) {
  return changes_.addListener(std::move(listener));
}

// Runs the current location through the redirects again, for instance after a sign-out. If a guard
// now sends "/account" to "/login", the result is applied as a go.
void Router::refresh() {
  const auto current = currentState();
  const std::string location = current ? current->location() : config_.initialLocation;
  ++depth_;
  try {
    auto resolved = resolve(location, current ? current->extra : std::any());
    // When location and pattern are unchanged nothing is applied, so pushed pages and open popups
    // survive a refresh.
    const bool moved = resolved && (!current || resolved->uri != current->uri ||
                                    resolved->pattern->fullPath != current->fullPath);
    if (moved) applyResolved(Mode::go, std::move(*resolved));
  } catch (...) {
    --depth_;
    changed();
    throw;
  }
  --depth_;
  changed();
}

}  // namespace qv::router
