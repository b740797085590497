/*
 * Builds the callbacks that a refresh on resume calls. Each holds the container's address and
 * looks its provider up only when called, so it sees the state of that moment, and the container
 * must outlive the returned targets.
 */
#include "shell/startup/startup_duties.h"

#include "auth/session/session_controller.h"
#include "desktop/notifications/notification_state.h"
#include "features/billing/payments/payment_history.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/support/state/support_state.h"

namespace qv {

ResumeRefreshTargets resumeRefreshTargetsFor(state::ProviderContainer& container) {
  auto* c = &container;
  ResumeRefreshTargets t;
  t.invalidateSubscriptions = [c] { c->invalidate(subscriptionsProvider); };
  // Nobody waits for the user refresh; detach() lets it finish by itself.
  t.refreshCurrentUser = [c] { c->read(sessionProvider.notifier())->refreshCurrentUser().detach(); };
  t.invalidatePaymentHistory = [c] { c->invalidate(paymentHistoryProvider); };
  t.invalidateNotifications = [c] {
    c->invalidate(notificationListProvider);
    c->invalidate(unreadNotificationCountProvider);
  };
  t.invalidateSupportUnread = [c] { c->invalidate(supportUnreadCountProvider); };
  t.isGuestSession = [c] { return isGuestSession(c->read(sessionProvider)); };
  t.guardsVeto = [c] { return c->read(resumeRefreshGuardsProvider)->anyVetoes(); };
  return t;
}

}  // namespace qv
