#pragma once
// The subscription area's state that the start-up, the resume refresh and the location lists
// read. The subscriptions subsystem replaces these builds when it lands; until then an account
// lists no subscription, guest mode lists one per stored guest link, and the current one
// follows the choice stored under settings::activeSubscriptionId.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "locations/guest/guest_link.h"
#include "platform/async/clock.h"
#include "platform/state/state.h"

namespace qv {

// A guest link as the subscription the feed pulls: its negative id, client "guest", the link
// as key, its title as note, active, owned by nobody who could manage it.
Subscription subscriptionFromGuestLink(const GuestLink& link);
// Whether a stored link's text equals the given one exactly.
bool hasGuestLink(const GuestLinkStore& store, std::string_view link);
// The lowest id in use minus one.
std::int64_t nextGuestSubscriptionId(const GuestLinkStore& store);
// Active and with a link.
bool isConnectableSubscription(const Subscription& subscription);
// Active, with a link, and not billed by traffic: what a TV may be handed.
bool canLinkTv(const Subscription& subscription);

class SubscriptionsNotifier : public state::AsyncNotifier<std::vector<Subscription>> {
 public:
  async::Future<std::vector<Subscription>> build() override;
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};
extern const state::AsyncNotifierProvider<SubscriptionsNotifier> subscriptionsProvider;

// The loaded list (also while it reloads), or an empty list while there is none.
extern const state::Provider<std::vector<Subscription>> subscriptionsOrEmptyProvider;

struct ActiveSubscriptionChoice {
  std::optional<std::int64_t> subscriptionId;  // none: nothing chosen
  bool restored = false;                       // the stored choice has been read
  bool operator==(const ActiveSubscriptionChoice&) const = default;
};

class ActiveSubscriptionNotifier : public state::Notifier<ActiveSubscriptionChoice> {
 public:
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

// The chosen subscription when it is listed; else the first connectable, else the first
// active, else the first one; none for an empty list.
std::optional<Subscription> pickCurrentSubscription(const std::vector<Subscription>& list,
                                                    const ActiveSubscriptionChoice& choice);

// The subscription the application connects with, or none.
extern const state::NotifierProvider<state::StateController<std::optional<Subscription>>> currentSubscriptionProvider;

// Rises by one when a different account signs in; the first account seen only sets the mark.
class AccountEpochNotifier : public state::Notifier<int> {
 public:
  int build() override;

 private:
  std::optional<std::string> seen_;
};
extern const state::NotifierProvider<AccountEpochNotifier> accountEpochProvider;

// The integer notifiers that start at 0 and are only bumped: one shared build.
int zeroRevision(state::Ref&);
extern const state::NotifierProvider<state::StateController<int>> subscriptionsRevisionProvider;

// Since when the subscription list has been shown from its offline copy; none while online.
extern const state::NotifierProvider<state::StateController<std::optional<std::chrono::system_clock::time_point>>>
    subscriptionsOfflineSinceProvider;

}  // namespace qv
