/*
 * Keeps a stack of pages with popups laid over it, and reports pushes, pops, removals and
 * replacements to observers. A page change attaches the new widgets, then calls showTop while the
 * leaving page is still in the GTK stack, and only then destroys old pages and notifies. Popups go
 * first: pop takes the top one before touching a page, and the calls that replace, trim or reset
 * pages close them all.
 */
#include "platform/router/navigator.h"

#include <exception>
#include <utility>

#include "platform/async/microtask.h"
#include "platform/router/hero.h"

namespace qv::router {

namespace {

// gtkmm's remove keeps a managed child alive for the caller to reuse or delete; a page or
// popup that leaves the navigator is done with, so it goes with whatever it holds. Not from
// inside the call: a page often leaves from one of its own handlers (a back button's click, a
// sheet's result), which must be able to return through its own widgets first.
void removeAndDestroy(Gtk::Container& from, Gtk::Widget*& widget) {
  from.remove(*widget);
  async::scheduleMicrotask([gone = widget] { delete gone; });
  widget = nullptr;
}

}  // namespace

Navigator::Navigator(std::vector<std::shared_ptr<NavigatorObserver>> observers) : observers_(std::move(observers)) {
  stack_.set_hhomogeneous(false);
  stack_.set_vhomogeneous(false);
  // GTK's own animation stays off because showTop runs transition_ for animated pages.
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  view_.add(stack_);
  stack_.show();
}

Navigator::~Navigator() { clear(); }

// Completes each popup's future so that no caller is left waiting, but sends no notifications to
// observers.
void Navigator::clear() {
  while (!popups_.empty()) {
    auto popup = std::move(popups_.back());
    popups_.pop_back();
    popup.route->setActive(false);
    removeAndDestroy(view_, popup.widget);
    popup.closed.complete();
  }
  while (!pages_.empty()) {
    auto page = std::move(pages_.back());
    pages_.pop_back();
    destroy(page);
  }
}

template <class F>
void Navigator::notify(F fn) {
  const auto observers = observers_;
  for (const auto& observer : observers) {
    try {
      fn(*observer);
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
    }
  }
}

// Counts down from the top: 0 is the top page, and with three pages below(1) is the middle one.
// Null when there are not enough pages.
NavRoutePtr Navigator::below(std::size_t count) const {
  return pages_.size() > count ? pages_[pages_.size() - 1 - count].route : nullptr;
}

void Navigator::attach(Page& page) {
  page.route->setActive(true);
  if (page.widget == nullptr) page.widget = Gtk::manage(page.make());
  stack_.add(*page.widget);
  // GTK will not switch a stack to a hidden child, so this must happen before showTop.
  page.widget->show();
}

void Navigator::destroy(Page& page) {
  page.route->setActive(false);
  if (page.widget == nullptr) return;
  // Runs while the widget is still in the stack; a page without a widget never gets here.
  if (page.teardown) page.teardown();
  removeAndDestroy(stack_, page.widget);
}

void Navigator::showTop(TransitionDirection direction) {
  if (pages_.empty()) return;
  auto& top = pages_.back();
  auto* leaving = stack_.get_visible_child();
  if (leaving == top.widget) return;
  // The leaving page's shared element is found while it is still on screen.
  auto* sourceHero = leaving ? findHero(*leaving) : nullptr;
  // Comes before the lookup of the destination element, since findHero passes over a page that is
  // not mapped yet.
  stack_.set_visible_child(*top.widget);
  if (top.animated && transition_) transition_(*top.widget, top.route->state(), direction);
  if (sourceHero)
    if (auto* destinationHero = findHero(*top.widget)) HeroFlight::start(view_, *sourceHero, *destinationHero);
}

void Navigator::push(Page page) {
  pages_.push_back(std::move(page));
  auto& added = pages_.back();
  attach(added);
  const auto route = added.route;
  showTop(TransitionDirection::push);
  const auto previous = below(1);
  notify([&](NavigatorObserver& o) { o.didPush(route, previous); });
}

// There must be a popup to close. With asPop observers get didPop, otherwise didRemove; the
// popup's future completes after they have run.
void Navigator::closePopup(bool asPop) {
  auto popup = std::move(popups_.back());
  popups_.pop_back();
  popup.route->setActive(false);
  removeAndDestroy(view_, popup.widget);
  const auto previous = popups_.empty() ? topPage() : popups_.back().route;
  if (asPop) {
    notify([&](NavigatorObserver& o) { o.didPop(popup.route, previous); });
  } else {
    notify([&](NavigatorObserver& o) { o.didRemove(popup.route, previous); });
  }
  popup.closed.complete();
}

bool Navigator::pop() {
  if (!popups_.empty()) {
    closePopup(true);
    return true;
  }
  // The last page stays. With two pages and one popup, the first call closes the popup, the second
  // the top page, and the third returns false.
  if (pages_.size() < 2) return false;
  auto page = std::move(pages_.back());
  pages_.pop_back();
  showTop(TransitionDirection::pop);
  destroy(page);
  const auto previous = topPage();
  notify([&](NavigatorObserver& o) { o.didPop(page.route, previous); });
  return true;
}

bool Navigator::canPop() const { return !popups_.empty() || pages_.size() > 1; }

void Navigator::replaceTop(Page page) {
  while (!popups_.empty()) closePopup(false);
  if (pages_.empty()) {
    push(std::move(page));
    return;
  }
  auto old = std::move(pages_.back());
  pages_.back() = std::move(page);
  auto& added = pages_.back();
  attach(added);
  showTop(TransitionDirection::replace);
  destroy(old);
  const auto route = added.route;
  notify([&](NavigatorObserver& o) { o.didReplace(route, old.route); });
}

void Navigator::removeAbove(std::size_t index) {
  while (!popups_.empty()) closePopup(false);
  if (pages_.size() <= index + 1) return;
  auto keep = index + 1;
  std::vector<Page> removed;
  while (pages_.size() > keep) {
    removed.push_back(std::move(pages_.back()));
    pages_.pop_back();
  }
  // Called once after the whole cut, so the view goes straight to the kept page. With four pages
  // and index 1, the pages at 3 and 2 go, top first.
  showTop(TransitionDirection::pop);
  for (auto& page : removed) {
    destroy(page);
    const auto previous = topPage();
    notify([&](NavigatorObserver& o) { o.didRemove(page.route, previous); });
  }
}

void Navigator::setPages(std::vector<Page> pages) {
  while (!popups_.empty()) closePopup(false);
  // Pages that match from the bottom up keep their widgets: going from /, /a, /b to /, /a, /c
  // keeps two, removes /b and builds /c. The first difference ends the match, even if later pages
  // are the same.
  std::size_t kept = 0;
  while (kept < pages_.size() && kept < pages.size()) {
    const auto& have = pages_[kept].route->state();
    const auto& want = pages[kept].route->state();
    if (have.fullPath != want.fullPath || have.uri != want.uri || pages_[kept].route->kind() != NavRouteKind::page) break;
    ++kept;
  }
  std::vector<Page> removed;
  while (pages_.size() > kept) {
    removed.push_back(std::move(pages_.back()));
    pages_.pop_back();
  }
  std::vector<NavRoutePtr> added;
  for (std::size_t i = kept; i < pages.size(); ++i) {
    pages_.push_back(std::move(pages[i]));
    attach(pages_.back());
    added.push_back(pages_.back().route);
  }
  showTop(added.empty() ? TransitionDirection::pop : TransitionDirection::replace);
  for (auto& page : removed) {
    destroy(page);
    notify([&](NavigatorObserver& o) { o.didRemove(page.route, nullptr); });
  }
  for (std::size_t i = 0; i < added.size(); ++i) {
    const auto index = kept + i;
    const auto previous = index > 0 ? pages_[index - 1].route : nullptr;
    notify([&](NavigatorObserver& o) { o.didPush(added[i], previous); });
  }
}

// The returned future completes when the popup closes, whether by pop, by a call that closes all
// popups, or by clear.
async::Future<void> Navigator::pushPopup(RouteState state, Gtk::Widget* content) {
  Popup popup{std::make_shared<NavRoute>(NavRouteKind::popup, std::move(state)), content, {}};
  popup.route->setActive(true);
  view_.add_overlay(*Gtk::manage(content));
  content->show();
  auto future = popup.closed.future();
  // Read before the popup joins the list, or it would be its own previous route.
  const auto previous = popups_.empty() ? topPage() : popups_.back().route;
  popups_.push_back(std::move(popup));
  const auto route = popups_.back().route;
  notify([&](NavigatorObserver& o) { o.didPush(route, previous); });
  return future;
}

}  // namespace qv::router
