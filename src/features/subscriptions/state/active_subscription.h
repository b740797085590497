#pragma once
// The subscription this device connects with: the user's choice (kept in the setting
// settings::activeSubscriptionId across launches), the subscription it leads to
// (currentSubscriptionProvider, for the connection, the home, the tray and the location
// lists), and the stricter pick whose link a load pulls (effectiveSubscription).
//
//   auto choice = container.read(activeSubscriptionChoiceProvider.notifier());
//   choice->selectActiveSubscription(42).detach();   // chosen at once, stored, this device bound
//   std::optional<Subscription> current = container.read(currentSubscriptionProvider);
//
// A stored id whose subscription has left the list stays chosen: the current subscription
// falls back meanwhile and comes back to it once it is listed again.

#include <cstdint>
#include <optional>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

struct ActiveSubscriptionChoice {
  std::optional<std::int64_t> subscriptionId;  // none: nothing chosen
  bool restored = false;                       // the stored choice has been read (or one was made)
  bool operator==(const ActiveSubscriptionChoice&) const = default;
};

class ActiveSubscriptionNotifier : public state::Notifier<ActiveSubscriptionChoice> {
 public:
  // Nothing chosen and not restored; the read of the stored choice starts with it.
  ActiveSubscriptionChoice build() override;
  // The choice once the stored one has been read.
  async::Future<ActiveSubscriptionChoice> activeSubscriptionLoaded();
  // Chooses the subscription at once, binds this device to it by pulling its link unless
  // `bindHwid` is false, and stores the choice (a failed write keeps it for this run only).
  async::Future<void> selectActiveSubscription(std::int64_t id, bool bindHwid = true);
  // Nothing chosen (and restored), and the stored choice removed; never fails.
  async::Future<void> clearActiveSubscription();

 private:
  std::optional<async::Future<void>> restore_;
};
extern const state::NotifierProvider<ActiveSubscriptionNotifier> activeSubscriptionChoiceProvider;

// The chosen subscription when it is listed, whatever its state; else the first connectable,
// else the first active, else the first one; none for an empty list. Whether the choice has
// been restored plays no part.
std::optional<Subscription> pickCurrentSubscription(const std::vector<Subscription>& list,
                                                    const ActiveSubscriptionChoice& choice);

// The subscription whose link a load pulls: none before the choice is restored; the chosen one
// only while it is connectable; with nothing chosen, the only connectable one (none when there
// are none or several).
std::optional<Subscription> effectiveSubscription(const std::vector<Subscription>& list,
                                                  const ActiveSubscriptionChoice& choice);

// Pulls the link of the listed, connectable subscription with that id (joining a pull of the
// same link that runs), so that the service sees this device on it. Never fails.
async::Future<void> bindHwidToSubscription(state::ProviderContainer& container, std::int64_t id);

// The subscription the application connects with, or none (pickCurrentSubscription of the
// loaded list and the chosen id).
extern const state::NotifierProvider<state::StateController<std::optional<Subscription>>> currentSubscriptionProvider;

}  // namespace qv
