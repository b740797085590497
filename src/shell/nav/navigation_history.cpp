/*
 * Keeps a list of visited locations with an index into it, and moves through it by asking the
 * router to pop, go or push. A move only notes its cause; the index changes later, when the
 * router's notification leads to record(), which compares the new location with the neighbouring
 * entries. The tracker's page depth decides whether going back is a pop or a fresh navigation.
 */
#include "shell/nav/navigation_history.h"

#include <fmt/format.h>

#include <functional>

#include "platform/async/microtask.h"

namespace qv {

std::string HistoryEntry::toString() const {
  return fmt::format("HistoryEntry(pageDepth: {}, location: {})", pageDepth, location);
}

NavigationHistory::NavigationHistory(std::shared_ptr<router::Router> router, std::shared_ptr<ModalRouteTracker> tracker,
                                     std::set<std::string> tabPaths, std::set<std::string> resetPaths)
    : router_(std::move(router)),
      tracker_(std::move(tracker)),
      tabPaths_(std::move(tabPaths)),
      resetPaths_(std::move(resetPaths)) {
  routerSubscription_ = router_->addListener([this] { onRouterChanged(); });
  record();
}

NavigationHistory::~NavigationHistory() { dispose(); }

// May run twice, from the container and then from the destructor, so it does nothing that a repeat
// could upset.
void NavigationHistory::dispose() {
  disposed_ = true;
  routerSubscription_.cancel();
}

// One navigation may notify several times (the root stack, then a branch): the microtask
// records it once, after all of them.
void NavigationHistory::onRouterChanged() {
  if (scheduled_ || disposed_) return;
  scheduled_ = true;
  async::scheduleMicrotask(alive_.handle().guard([this] { record(); }));
}

// Cuts the query and then the fragment, so "/splash?next=1" is looked up as "/splash".
bool NavigationHistory::isResetLocation(const std::string& location) const {
  auto path = location.substr(0, location.find('?'));
  path = path.substr(0, path.find('#'));
  return resetPaths_.count(path) > 0;
}

void NavigationHistory::record() {
  scheduled_ = false;
  if (disposed_) return;
  const auto location = router_->location();
  if (!location) return;
  auto cause = cause_;
  // Cause and popped flag are used up before the branches below, so no early return there leaves
  // them for the next navigation.
  cause_ = NavCause::fresh;
  const bool popped = tracker_->takePoppedFlag();
  if (cause == NavCause::fresh && popped) cause = NavCause::back;
  const int depth = tracker_->pageDepth();
  // With an empty history this wraps to a huge number; each use below checks index_ first.
  const auto current = static_cast<std::size_t>(index_);

  if (isResetLocation(*location)) {
    entries_.clear();
    index_ = -1;
    return;
  }
  if (index_ >= 0 && entries_[current].location == *location) {
    entries_[current].pageDepth = depth;
    return;
  }
  if (cause == NavCause::back && index_ > 0 && entries_[current - 1].location == *location) {
    --index_;
    entries_[current - 1].pageDepth = depth;
    return;
  }
  if (cause == NavCause::forward && index_ >= 0 && current + 1 < entries_.size() &&
      entries_[current + 1].location == *location) {
    ++index_;
    entries_[current + 1].pageDepth = depth;
    return;
  }
  // Drops the forward entries: at index 0 of "/", "/subs", "/settings", a new "/support" leaves
  // "/", "/support" and index 1.
  entries_.resize(static_cast<std::size_t>(index_ + 1));
  entries_.push_back(HistoryEntry{depth, *location});
  while (entries_.size() > maxEntries) entries_.erase(entries_.begin());
  index_ = static_cast<int>(entries_.size()) - 1;
}

async::Future<void> NavigationHistory::navigateBack() {
  if (disposed_) co_return;
  auto alive = alive_.handle();
  std::optional<HistoryEntry> previous;
  if (index_ > 0) previous = entries_[static_cast<std::size_t>(index_ - 1)];
  // Set before the wait, because record() may run during it.
  cause_ = NavCause::back;
  // From depth 2 to an entry of depth 1 is a pop; between two tabs, both at depth 1, it is a go.
  if (tracker_->popupsOpen() || !previous || previous->pageDepth < tracker_->pageDepth()) {
    // The router closes an open dialog or sheet before it pops a page.
    auto pop = router_->maybePop();
    const bool popped = co_await pop;
    // The history may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!alive) co_return;
    if (popped) {
      // A popped page is recorded as back through the tracker's popped flag; a closed dialog
      // leaves the location as it was.
      cause_ = NavCause::fresh;
      co_return;
    }
  }
  if (!previous || disposed_) {
    cause_ = NavCause::fresh;
    co_return;
  }
  goToHistoryLocation(previous->location);
}

async::Future<bool> NavigationHistory::popPushedPage() {
  if (disposed_ || tracker_->popupsOpen() || tracker_->pageDepth() <= 0) return async::makeReady(false);
  return router_->maybePop();
}

void NavigationHistory::leavePage() {
  if (disposed_) return;
  if (router_->canPop()) {
    router_->maybePop().detach();
  } else {
    router_->go("/");
  }
}

void NavigationHistory::navigateForward() {
  if (disposed_ || tracker_->popupsOpen()) return;
  const auto next = static_cast<std::size_t>(index_ + 1);
  // At the newest entry, and in an empty history, next equals the size and nothing happens.
  if (index_ + 1 < 0 || next >= entries_.size()) return;
  cause_ = NavCause::forward;
  goToHistoryLocation(entries_[next].location);
}

void NavigationHistory::goToHistoryLocation(const std::string& location) {
  // The match is exact, so a tab path with a query is pushed.
  if (tabPaths_.count(location) > 0) {
    router_->go(location);
  } else {
    router_->push(location);
  }
}

}  // namespace qv

std::size_t std::hash<qv::HistoryEntry>::operator()(const qv::HistoryEntry& entry) const noexcept {
  std::size_t h = std::hash<std::string_view>()("HistoryEntry");
  // Both fields that equality compares are mixed in, so equal entries hash alike.
  h ^= std::hash<int>()(entry.pageDepth) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::string>()(entry.location) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
