#pragma once
// How routed screens are put on pages: the page transition wrapper of framed and unframed
// pages, the transition that runs when such a page comes to the top, and the empty-state page
// that stands for a screen whose area has not landed yet.

#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/widget.h>

#include "platform/router/navigator.h"
#include "platform/router/route.h"

namespace qv {

// A framed page: the screen in the centred 720 px column, inside the page transition box.
Gtk::Widget* framedPage(Gtk::Widget* screen);
// An unframed page: the screen inside the page transition box.
Gtk::Widget* unframedPage(Gtk::Widget* screen);
// Wraps the builder's screen as the route's kind asks (plain and redirect: unchanged).
router::PageBuilder pageOfKind(router::PageKind kind, router::PageBuilder screen);

// Runs the entering page's transition: the kind of the applied theme (the desktop one before
// any theme), over the kit's page duration, instant where animations are disabled.
router::PageTransition themePageTransition();

// An empty state naming the screen a route shows, its location and the arguments the route
// read for it.
class PendingScreen : public Gtk::Box {
 public:
  using Arguments = std::vector<std::pair<std::string, std::string>>;
  PendingScreen(std::string screenName, const router::RouteState& state, Arguments arguments = {});
  const std::string& screenName() const { return screenName_; }
  const Arguments& arguments() const { return arguments_; }

 private:
  std::string screenName_;
  Arguments arguments_;
};

// "id" parameters as integers: a value that is not a whole number in range gives 0.
long long intParameter(const router::RouteState& state, const char* name);

}  // namespace qv
