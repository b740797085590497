#pragma once
// The route table: paths with ":name" parameters, what each shows, and the tab shell whose
// branches each keep a navigator of their own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "platform/router/route_state.h"

namespace qv::router {

class NavigatorObserver;
class ShellState;

enum class PageKind {
  plain,     // the router's default page: no frame, no transition
  framed,    // the screen inside the app's frame, with the page transition
  unframed,  // the page transition without the frame
  redirect,  // shows nothing: always sends on to `redirectTo`
};

// Returns a new widget (Gtk::manage'd or not: the router owns it either way).
using PageBuilder = std::function<Gtk::Widget*(const RouteState&)>;
// A route's own redirect (a guard), run after the router-wide one: a target or none.
using RouteRedirect = std::function<std::optional<std::string>(const RouteState&)>;

struct Route {
  // Absolute for a top-level route or a branch root ("/news/:id"), relative for a child ("apps").
  std::string path;
  PageKind kind = PageKind::plain;
  PageBuilder builder;
  std::string redirectTo;  // PageKind::redirect only
  RouteRedirect redirect;
  // One page each, stacked over this one when a location reaches them.
  std::vector<Route> children;
};

struct ShellBranch {
  // The first route's path is the branch root, shown when the branch is first opened.
  std::vector<Route> routes;
  std::vector<std::shared_ptr<NavigatorObserver>> observers;
};

// Builds the shell around the branch container (`ShellState::branchContainer`); the shell
// places it where the tab content goes and switches tabs with `ShellState::goBranch`.
using ShellBuilder = std::function<Gtk::Widget*(ShellState&)>;

struct ShellRoute {
  std::vector<ShellBranch> branches;
  ShellBuilder builder;
};

}  // namespace qv::router
