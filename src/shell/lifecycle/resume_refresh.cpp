/*
 * Refreshes account data when the window becomes visible again, and keeps the list of guards that
 * can hold back the support count. A hide only informs the refresh guard; a show must pass the
 * mounted check and that guard before the targets run in order. Targets left unset are skipped.
 */
#include "shell/lifecycle/resume_refresh.h"

#include <algorithm>

namespace qv {

std::function<void()> ResumeRefreshGuards::add(Guard guard) {
  // std::function has no equality between two functions, so the shared pointer serves as the
  // entry's identity for removal.
  auto entry = std::make_shared<Guard>(std::move(guard));
  guards_->push_back(entry);
  // Weak, so a remover called after the guards object is gone does nothing; a second call finds no
  // entry.
  std::weak_ptr<std::vector<std::shared_ptr<Guard>>> weak = guards_;
  return [weak, entry] {
    if (auto list = weak.lock()) std::erase(*list, entry);
  };
}

bool ResumeRefreshGuards::anyVetoes() const {
  // A copy: a guard may remove itself while it is asked.
  const auto snapshot = *guards_;
  return std::any_of(snapshot.begin(), snapshot.end(), [](const auto& g) { return (*g)(); });
}

async::Subscription refreshOnResume(BoolValueNotifier& windowVisible, std::shared_ptr<ResumeRefreshGuard> guard,
                                    ResumeRefreshTargets targets, std::function<bool()> mounted) {
  return windowVisible.listen([guard, targets = std::move(targets), mounted = std::move(mounted)](bool visible) {
    if (!visible) {
      guard->windowHidden();
      return;
    }
    if (mounted && !mounted()) return;
    if (!guard->allows()) return;
    guard->refreshed();
    if (targets.invalidateSubscriptions) targets.invalidateSubscriptions();
    if (targets.refreshCurrentUser) targets.refreshCurrentUser();
    if (targets.invalidatePaymentHistory) targets.invalidatePaymentHistory();
    if (targets.invalidateNotifications) targets.invalidateNotifications();
    const bool guest = targets.isGuestSession && targets.isGuestSession();
    const bool vetoed = targets.guardsVeto && targets.guardsVeto();
    if (!guest && !vetoed && targets.invalidateSupportUnread) targets.invalidateSupportUnread();
  });
}

const state::Provider<std::shared_ptr<ResumeRefreshGuards>> resumeRefreshGuardsProvider =
    state::provider([](state::Ref&) { return std::make_shared<ResumeRefreshGuards>(); });

}  // namespace qv
