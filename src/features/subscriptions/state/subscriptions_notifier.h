#pragma once
// The list of subscriptions the whole client works with: the signed-in account's, as the
// service lists them (router plans left out), or in guest mode one per stored guest link. An
// account's list falls back to its offline copy (subscriptions_cache.h) when the service cannot
// be reached; subscriptionsOfflineSinceProvider then says since when that copy stands.
//
//   // Screens watch the list, through surfaceAsyncError where a failed refresh must show:
//   auto list = surfaceAsyncError(container.read(subscriptionsProvider));
//   // A flow that changed the account's subscriptions ends with a reload (loading shown):
//   auto reloading = container.read(subscriptionsProvider.notifier())->reloadSubscriptions();
//   // An automatic refresh keeps the old list on screen meanwhile:
//   container.read(subscriptionsProvider.notifier())->refreshSubscriptionsQuietly().detach();
//   // Per-subscription data (device counts, shares) refetches when the revision moves:
//   ref.watch(subscriptionsRevisionProvider);
//
// The list loads when first watched, and again when the guest links change, when guest mode is
// entered or left, when an account signs in, and when the provider is invalidated (the window
// shown again, a "subscription_update" event, a payment's return, a coupon, a purchase). After
// each load the subscription this device uses is pulled when that is due (after_load.h), which
// binds the device to it at the service.
//
// Loads may overlap (a rebuild, a refresh and a reload); only the newest one started sets the
// list, the offline mark, the cache and its after-load step, and an older one that ends later
// completes with the newest one's outcome.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "locations/guest/guest_link.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class SubscriptionsNotifier : public state::AsyncNotifier<std::vector<Subscription>> {
 public:
  using List = std::vector<Subscription>;

  async::Future<List> build() override;

  // The loader of build, refresh and reload: guest mode (links given) lists the links without
  // a call; an account's list comes from the service, else from its offline copy after a
  // failure that is neither a 401 nor an unreadable answer. `forcePull` pulls the chosen
  // subscription after the load even when that is not due.
  async::Future<List> loadSubscriptions(std::optional<GuestLinkStore> guestLinks, bool forcePull = false);
  // Loads again with a forced pull and publishes the outcome (data, or an error that keeps the
  // old list as its value), without showing loading meanwhile; the revision moves after it.
  async::Future<void> refreshSubscriptionsQuietly();
  // As refreshSubscriptionsQuietly, after showing loading (the old list stays readable).
  async::Future<void> reloadSubscriptions();
  // One more on subscriptionsRevisionProvider, while this notifier stands.
  void bumpSubscriptionsRevision();
  // The subscription of that id in the loaded list with `autoRenew` set, the rest unchanged;
  // nothing without a list. Neither the offline copy nor the revision moves.
  void setAutoRenewLocally(std::int64_t id, bool autoRenew);
  // The expiry and title a guest link's pull reported, put into the loaded list (only while it
  // is a loaded value: not loading, no error); none keeps a field. The revision stays.
  void setGuestLinkMetaLocally(std::int64_t id, std::optional<std::int64_t> expiryTime, std::optional<std::string> note);
  // A new name (none: cleared) written into the loaded list at once, so that every screen shows
  // it without a reload; nothing while the list loads or failed. Nothing is sent or stored.
  void applyNoteLocally(std::int64_t id, std::optional<std::string> note);

  // How many times build ran, and how many loads have started (each build, refresh and reload
  // runs one).
  int builds() const { return builds_; }
  std::uint64_t loadsStarted() const { return loads_; }

 protected:
  // One load, numbered `load`; what loadSubscriptions runs. Test doubles replace it with a
  // scripted list; the real one asks isNewestLoad before each of its side effects.
  virtual async::Future<List> runLoad(std::uint64_t load, std::optional<GuestLinkStore> guestLinks, bool forcePull);
  // No load started after `load`.
  bool isNewestLoad(std::uint64_t load) const { return load == loads_; }

 private:
  async::Future<List> accountLoad(std::uint64_t load, bool forcePull);
  async::Future<List> newestOutcome(std::uint64_t load, async::Future<List> running);
  // Runs `step` in a microtask, while this notifier stands and `load` is the newest.
  void afterLoad(std::uint64_t load, std::function<void()> step);
  void setOfflineSince(std::uint64_t load, std::optional<async::WallTime> since);

  int builds_ = 0;
  bool built_ = false;
  std::uint64_t loads_ = 0;
  async::Future<List> newest_;
  // The account the newest load is for (none: guest mode or nobody), once it is known.
  std::optional<std::string> loadedFor_;
  bool accountKnown_ = true;
};
extern const state::AsyncNotifierProvider<SubscriptionsNotifier> subscriptionsProvider;

// The loaded list (also while it reloads, and the one kept by a failed refresh), or an empty
// list while there is none.
extern const state::Provider<std::vector<Subscription>> subscriptionsOrEmptyProvider;

// Starts at 0 and only ever rises: at every rebuild of the list (not its first build), after
// every refresh and every reload.
int zeroRevision(state::Ref&);
// Adds one to a counter's state; answers the count before.
int incrementCounter(state::StateController<int>& counter);
extern const state::NotifierProvider<state::StateController<int>> subscriptionsRevisionProvider;

// The offline copy's time (the later of its write and its last confirmation) while the list
// shown came from it; none while the list is the service's or guest mode's.
extern const state::NotifierProvider<state::StateController<std::optional<async::WallTime>>>
    subscriptionsOfflineSinceProvider;

// The subscription of that id among the loaded ones that the user does not own (a seat given
// by another user); none while nothing is loaded or when there is none.
extern const state::Family<state::Provider<std::optional<Subscription>>, std::int64_t> seatSubscriptionByIdProvider;

// Rises by one when a different account signs in; the first account seen only sets the mark.
class AccountEpochNotifier : public state::Notifier<int> {
 public:
  int build() override;

 private:
  std::optional<std::string> seen_;
};
extern const state::NotifierProvider<AccountEpochNotifier> accountEpochProvider;

}  // namespace qv
