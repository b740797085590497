#pragma once
// The refresh of account data when the main window comes back from the tray, and the guards
// through which an open screen keeps the support count out of it.

#include <functional>
#include <memory>
#include <vector>

#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/lifecycle/app_visibility.h"

namespace qv {

// The guard functions of the open screens; any that answers true vetoes the support refresh.
class ResumeRefreshGuards {
 public:
  using Guard = std::function<bool()>;
  // Adds a guard; the returned function removes it again.
  std::function<void()> add(Guard guard);
  bool anyVetoes() const;
  std::size_t size() const { return guards_->size(); }

 private:
  std::shared_ptr<std::vector<std::shared_ptr<Guard>>> guards_ = std::make_shared<std::vector<std::shared_ptr<Guard>>>();
};

extern const state::Provider<std::shared_ptr<ResumeRefreshGuards>> resumeRefreshGuardsProvider;

// What one refresh touches; each subsystem's provider is invalidated by its own step.
struct ResumeRefreshTargets {
  std::function<void()> invalidateSubscriptions;
  std::function<void()> refreshCurrentUser;
  std::function<void()> invalidatePaymentHistory;
  std::function<void()> invalidateNotifications;
  std::function<void()> invalidateSupportUnread;
  std::function<bool()> isGuestSession;
  std::function<bool()> guardsVeto;
};

// Listens on the window's visibility: a hide marks the guard pending; a show, while `mounted`
// answers true and the guard allows, refreshes the targets once.
async::Subscription refreshOnResume(BoolValueNotifier& windowVisible, std::shared_ptr<ResumeRefreshGuard> guard,
                                    ResumeRefreshTargets targets, std::function<bool()> mounted);

}  // namespace qv
