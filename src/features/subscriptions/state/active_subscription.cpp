/*
 * Holds which subscription the user chose and works out from it the one to use. Building the state
 * gives an empty, unrestored choice and starts reading the stored id, which is merged in once the
 * read ends; choosing and clearing change the state first and the settings store afterwards, so a
 * reader of the state does not wait for the store. The two pick functions are pure and work on the
 * list and choice handed to them: one falls back from rule to rule, the other gives none where the
 * answer is not clear.
 */
#include "features/subscriptions/state/active_subscription.h"

#include <algorithm>

#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "locations/feed/location_feed.h"
#include "shell/log/best_effort.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

// Both pointers are raw, so `alive` is tested after each wait, before the container or the
// notifier is touched again.
async::Future<void> restoreChoice(state::ProviderContainer* container, async::AliveHandle alive,
                                  ActiveSubscriptionNotifier* self) {
  // Never inside the build that starts it: the state may only change once the build returned.
  async::Completer<void> turn;
  async::scheduleMicrotask([turn] { turn.complete(); });
  auto nextMicrotask = turn.future();
  co_await nextMicrotask;
  if (!alive) co_return;
  std::optional<std::int64_t> stored;
  try {
    auto opening = preferencesFor(*container);
    const PrefsStorePtr store = co_await opening;
    stored = readSetting(*store, settings::activeSubscriptionId);
  } catch (...) {
    // An unreadable store or a value that is not a number: nothing chosen.
    stored.reset();
  }
  if (!alive) co_return;
  // A choice made while the read ran wins over the stored one.
  self->update([&](ActiveSubscriptionChoice c) {
    if (c.subscriptionId) return ActiveSubscriptionChoice{c.subscriptionId, true};
    return ActiveSubscriptionChoice{stored, true};
  });
}

}  // namespace

async::Future<void> bindHwidToSubscription(state::ProviderContainer& container, std::int64_t id) {
  try {
    // The list is copied into the coroutine's frame, so `it` still points at a live element while
    // the pull runs.
    const auto list = container.read(subscriptionsOrEmptyProvider);
    auto it = std::find_if(list.begin(), list.end(),
                           [id](const Subscription& s) { return s.id == id && isConnectableSubscription(s); });
    // An id that is unlisted, inactive or without a link ends here quietly, with no pull.
    if (it == list.end()) co_return;
    auto pulling = container.read(locationFeedProvider)->pullLocations(*it);
    co_await pulling;
  } catch (...) {
    // The next pull of the subscription binds the device all the same.
    co_return;
  }
}

ActiveSubscriptionChoice ActiveSubscriptionNotifier::build() {
  // The future is kept so that activeSubscriptionLoaded can wait for this same read instead of
  // starting another.
  restore_ = restoreChoice(&ref().container(), aliveHandle(), this);
  return {};
}

async::Future<ActiveSubscriptionChoice> ActiveSubscriptionNotifier::activeSubscriptionLoaded() {
  auto alive = aliveHandle();
  if (restore_) {
    // Waits on a local copy, because restore_ belongs to the notifier and goes with it if that
    // ends during the wait.
    auto restoring = *restore_;
    co_await restoring;
  }
  // With the notifier gone its state may not be read; the default choice counts as not restored,
  // so effectiveSubscription picks nothing from it.
  if (!alive) co_return ActiveSubscriptionChoice{};
  co_return state();
}

async::Future<void> ActiveSubscriptionNotifier::selectActiveSubscription(std::int64_t id, bool bindHwid) {
  // Fetched before the first wait, so that nothing after a wait goes through `this`.
  auto* container = &ref().container();
  // Set before the write, which also settles a race with the restore: if 42 is chosen while the
  // read is about to give 7, the restore finds 42 in the state and keeps it.
  setState(ActiveSubscriptionChoice{id, true});
  // Detached, so storing the choice does not wait for the pull; the pull's failures are caught
  // inside.
  if (bindHwid) bindHwidToSubscription(*container, id).detach();
  try {
    auto opening = preferencesFor(*container);
    const PrefsStorePtr store = co_await opening;
    auto writing = writeSetting(*store, settings::activeSubscriptionId, id);
    co_await writing;
  } catch (...) {
    // The choice then lasts for this run only.
    co_return;
  }
}

async::Future<void> ActiveSubscriptionNotifier::clearActiveSubscription() {
  auto* container = &ref().container();
  setState(ActiveSubscriptionChoice{std::nullopt, true});
  try {
    auto opening = preferencesFor(*container);
    const PrefsStorePtr store = co_await opening;
    auto removing = store->remove(settings::activeSubscriptionId.key);
    co_await removing;
  } catch (...) {
    // The stored id stays; nothing reports it.
    co_return;
  }
}

std::optional<Subscription> pickCurrentSubscription(const std::vector<Subscription>& list,
                                                    const ActiveSubscriptionChoice& choice) {
  if (list.empty()) return std::nullopt;
  if (choice.subscriptionId) {
    for (const auto& s : list) {
      if (s.id == *choice.subscriptionId) return s;
    }
  }
  // The fallbacks weaken step by step: with 1 inactive, 2 active without a link and 3 connectable,
  // 3 is picked; without 3 it is 2, and with 1 alone it is 1.
  for (const auto& s : list) {
    if (isConnectableSubscription(s)) return s;
  }
  for (const auto& s : list) {
    if (s.isActive) return s;
  }
  return list.front();
}

std::optional<Subscription> effectiveSubscription(const std::vector<Subscription>& list,
                                                  const ActiveSubscriptionChoice& choice) {
  if (!choice.restored) return std::nullopt;
  // Pointers into the caller's list, valid for this call only; the result is copied out.
  std::vector<const Subscription*> connectable;
  for (const auto& s : list) {
    if (isConnectableSubscription(s)) connectable.push_back(&s);
  }
  if (choice.subscriptionId) {
    for (const auto* s : connectable) {
      if (s->id == *choice.subscriptionId) return *s;
    }
    // A choice that cannot connect does not fall through to the rule below: with 3 the only
    // connectable one, choosing 9 gives none, while choosing nothing gives 3.
    return std::nullopt;
  }
  if (connectable.size() == 1) return *connectable.front();
  return std::nullopt;
}

const state::NotifierProvider<ActiveSubscriptionNotifier> activeSubscriptionChoiceProvider =
    state::notifierProvider<ActiveSubscriptionNotifier>();

const state::NotifierProvider<state::StateController<std::optional<Subscription>>> currentSubscriptionProvider =
    state::stateProvider([](state::Ref& ref) {
      // Only the chosen id counts: the restore finding nothing stored changes no pick.
      const auto chosen = ref.watch(
          activeSubscriptionChoiceProvider.select([](const ActiveSubscriptionChoice& c) { return c.subscriptionId; }));
      // The `true` merely fills the field; pickCurrentSubscription does not read it.
      return pickCurrentSubscription(ref.watch(subscriptionsOrEmptyProvider), ActiveSubscriptionChoice{chosen, true});
    });

}  // namespace qv
