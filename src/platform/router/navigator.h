#pragma once
// One stack of pages (and popups over them) and the widget that shows it: the top page is
// visible; the pages below stay built but are not mapped, so they paint and tick nothing.

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include "platform/async/future.h"
#include "platform/router/navigator_observer.h"

namespace qv::router {

enum class TransitionDirection { push, pop, replace };

// The action a page's own controls reach the navigation through: whatever wraps the routed
// content inserts a group under this prefix holding "back" (leave the page shown), and a page's
// back arrow activates it through the widget tree (gtk_widget_get_action_group).
inline constexpr const char* kNavigationActionPrefix = "nav";
inline constexpr const char* kNavigationBackAction = "back";

// The hook for page animations: called when a page comes to the top. `entering` is mapped
// by the time the hook runs; nothing is animated when no hook is set.
using PageTransition = std::function<void(Gtk::Widget& entering, const RouteState& state, TransitionDirection)>;

class Navigator {
 public:
  struct Page {
    NavRoutePtr route;
    // Builds the page's widget when it joins the stack; a page a go keeps from before is never
    // built again. The navigator's view owns the widget.
    std::function<Gtk::Widget*()> make;
    Gtk::Widget* widget = nullptr;
    bool animated = false;          // runs the page transition when it comes to the top
    // Runs just before the page's widget is destroyed (the shell detaches its branches).
    std::function<void()> teardown;
  };

  explicit Navigator(std::vector<std::shared_ptr<NavigatorObserver>> observers = {});
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Takes every popup and page off without telling the observers (the owner is going away).
  void clear();
  void setTransition(PageTransition transition) { transition_ = std::move(transition); }

  void push(Page page);
  // Pops the top popup, else the top page when another lies below. False when nothing moved.
  bool pop();
  bool canPop() const;
  // Replaces the top page (a popup above it is closed first); pushes when empty.
  void replaceTop(Page page);
  // The stack becomes `pages`: a leading run of pages equal in location and pattern to the
  // current ones is kept; the rest is removed (didRemove) and the new ones pushed (didPush).
  // Every popup closes.
  void setPages(std::vector<Page> pages);
  // Removes everything above the page at `index` (as removals, not pops).
  void removeAbove(std::size_t index);

  // Shows `content` (a new widget; the navigator owns it) over the pages until popped; the
  // future completes then.
  async::Future<void> pushPopup(RouteState state, Gtk::Widget* content);
  bool hasPopup() const { return !popups_.empty(); }

  const std::vector<Page>& pages() const { return pages_; }
  NavRoutePtr topPage() const { return pages_.empty() ? nullptr : pages_.back().route; }
  Gtk::Widget& view() { return view_; }

 private:
  struct Popup {
    NavRoutePtr route;
    Gtk::Widget* widget = nullptr;
    async::Completer<void> closed;
  };

  NavRoutePtr below(std::size_t count) const;
  void attach(Page& page);
  void destroy(Page& page);
  void closePopup(bool asPop);
  void showTop(TransitionDirection direction);
  template <class F>
  void notify(F fn);

  std::vector<std::shared_ptr<NavigatorObserver>> observers_;
  PageTransition transition_;
  std::vector<Page> pages_;
  std::vector<Popup> popups_;
  Gtk::Overlay view_;
  Gtk::Stack stack_;
};

}  // namespace qv::router
