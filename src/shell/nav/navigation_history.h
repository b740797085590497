#pragma once
// The desktop client's own back and forward history over the router, as in a browser: the
// mouse's back and forward buttons and Alt with the arrow keys move through it.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/router/router.h"
#include "shell/nav/modal_route_tracker.h"

namespace qv {

enum class NavCause { fresh, back, forward };

struct HistoryEntry {
  int pageDepth = 0;
  std::string location;

  bool operator==(const HistoryEntry&) const = default;
  std::string toString() const;
};

class NavigationHistory {
 public:
  static constexpr std::size_t maxEntries = 50;

  // Subscribes to the router and records its current location at once. `tabPaths` are the
  // locations of the shell's tabs; `resetPaths` the locations that clear the history (the
  // splash and the sign-in pages).
  NavigationHistory(std::shared_ptr<router::Router> router, std::shared_ptr<ModalRouteTracker> tracker,
                    std::set<std::string> tabPaths, std::set<std::string> resetPaths);
  ~NavigationHistory();
  NavigationHistory(const NavigationHistory&) = delete;
  NavigationHistory& operator=(const NavigationHistory&) = delete;

  async::Future<void> navigateBack();
  // Escape: pops the page pushed over the tabs; false (nothing done) on a tab root, and while a
  // dialog or sheet is open (it answers Escape itself).
  async::Future<bool> popPushedPage();
  // A page's back arrow: pops the page shown, or, with nothing under it (reached by a go),
  // goes to the home tab.
  void leavePage();
  void navigateForward();
  void goToHistoryLocation(const std::string& location);
  // Stops recording and moving; the container calls it when it lets go of the history.
  void dispose();

  const std::vector<HistoryEntry>& entries() const { return entries_; }
  int index() const { return index_; }
  NavCause cause() const { return cause_; }
  bool disposed() const { return disposed_; }

 private:
  void onRouterChanged();
  void record();
  bool isResetLocation(const std::string& location) const;

  std::shared_ptr<router::Router> router_;
  std::shared_ptr<ModalRouteTracker> tracker_;
  std::set<std::string> tabPaths_;
  std::set<std::string> resetPaths_;
  std::vector<HistoryEntry> entries_;
  int index_ = -1;
  NavCause cause_ = NavCause::fresh;
  bool scheduled_ = false;
  bool disposed_ = false;
  async::Subscription routerSubscription_;
  async::AliveToken alive_;
};

}  // namespace qv

template <>
struct std::hash<qv::HistoryEntry> {
  std::size_t operator()(const qv::HistoryEntry& entry) const noexcept;
};
