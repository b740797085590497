/*
 * Turns stored guest links into a subscription list and derives from it, together with the stored
 * choice, the one subscription that counts as current. The choice starts empty, is filled from the
 * settings after the notifier's build has returned, and the providers at the end recompute the
 * pick when the list or the chosen id changes. Selecting and clearing change the state first and
 * the settings afterwards, so the two differ while a write runs and after one fails. Work that
 * outlives a build holds an alive handle and checks it before touching the notifier again.
 */
#include "features/subscriptions/state/subscription_state.h"

#include "auth/session/session_controller.h"
#include "locations/feed/location_feed.h"
#include "shell/log/best_effort.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

#include <algorithm>

namespace qv {

Subscription subscriptionFromGuestLink(const GuestLink& link) {
  Subscription s;
  s.id = link.id;
  s.clientId = "guest";
  s.email = "";
  s.createdAt = link.createdAtMs;
  // A link without an expiry is recorded as 0.
  s.expiryTime = link.expiryTimeMs.value_or(0);
  // The link itself serves as the key, so a guest entry with an empty link is active yet fails
  // isConnectableSubscription.
  s.key = link.link;
  s.serverId = "";
  s.note = link.title;
  s.autoRenew = true;
  s.isActive = true;
  s.status = "active";
  s.role = "owner";
  s.isOwner = false;
  s.canManage = false;
  return s;
}

// Compares the whole text exactly: a link differing in case or in a trailing slash counts as
// another one.
bool hasGuestLink(const GuestLinkStore& store, std::string_view link) {
  return std::any_of(store.sessions.begin(), store.sessions.end(), [&](const GuestLink& g) { return g.link == link; });
}

// Guest ids run downwards: when the lowest is -3 the new one is -4. The titles rely on the sign to
// tell a guest link from an account's subscription.
std::int64_t nextGuestSubscriptionId(const GuestLinkStore& store) { return lowestGuestId(store) - 1; }

bool isConnectableSubscription(const Subscription& s) { return s.isActive && s.key && !s.key->empty(); }

// The subscription's own tariffType wins over the one in tariffInfo, even when it is an empty
// string. With neither present the type is empty, which does not count as traffic based, so a
// connectable subscription of unknown type may be linked.
bool canLinkTv(const Subscription& s) {
  const std::string type = s.tariffType ? *s.tariffType : (s.tariffInfo ? s.tariffInfo->tariffType : std::string());
  return isConnectableSubscription(s) && type != "traffic_based";
}

async::Future<std::vector<Subscription>> SubscriptionsNotifier::build() {
  ++builds_;
  std::vector<Subscription> list;
  // Watching, not reading, is what makes a changed set of guest links rebuild the list. While the
  // provider gives nothing the list is empty, not an error.
  if (const auto links = ref().watch(guestLinksProvider)) {
    for (const auto& link : links->sessions) list.push_back(subscriptionFromGuestLink(link));
  }
  return async::makeReady(std::move(list));
}

namespace {

// Runs beside the notifier and holds plain pointers to it and to its container, so each wait must
// be followed by a check of `alive` before either is used.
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
  }
  if (!alive) co_return;
  self->update([&](ActiveSubscriptionChoice c) {
    // A subscription selected while the settings were opening wins over the stored one: with 3
    // stored and 5 just selected, 5 stays.
    if (c.subscriptionId) return ActiveSubscriptionChoice{c.subscriptionId, true};
    return ActiveSubscriptionChoice{stored, true};
  });
}

async::Future<void> bindHwidToSubscription(state::ProviderContainer* container, std::int64_t id) {
  try {
    // The list is read once, as it stands now. An id that is missing from it or cannot connect
    // ends the work quietly, without a pull.
    const auto list = container->read(subscriptionsOrEmptyProvider);
    auto it = std::find_if(list.begin(), list.end(),
                           [id](const Subscription& s) { return s.id == id && isConnectableSubscription(s); });
    if (it == list.end()) co_return;
    auto pulling = container->read(locationFeedProvider)->pullLocations(*it);
    co_await pulling;
  } catch (...) {
    // The next pull of the subscription binds the device all the same.
  }
}

}  // namespace

ActiveSubscriptionChoice ActiveSubscriptionNotifier::build() {
  // Kept so that activeSubscriptionLoaded can wait for the stored choice; the build itself returns
  // at once with nothing chosen.
  restore_ = restoreChoice(&ref().container(), aliveHandle(), this);
  return {};
}

// Gives the choice after the stored one has been looked up, where a plain read of the state could
// still see the empty start value. If the notifier is gone by then, the answer is a default
// choice.
async::Future<ActiveSubscriptionChoice> ActiveSubscriptionNotifier::activeSubscriptionLoaded() {
  auto alive = aliveHandle();
  if (restore_) {
    // A copy of the future is awaited, which leaves restore_ in place for later callers.
    auto restoring = *restore_;
    co_await restoring;
  }
  if (!alive) co_return ActiveSubscriptionChoice{};
  co_return state();
}

async::Future<void> ActiveSubscriptionNotifier::selectActiveSubscription(std::int64_t id, bool bindHwid) {
  auto* container = &ref().container();
  // Set before the first wait, so listeners see the choice immediately and a failed write does not
  // undo it. Past the waits below only locals are used, since the notifier may be gone.
  setState(ActiveSubscriptionChoice{id, true});
  // Detached: a slow pull of the locations does not delay storing the choice.
  if (bindHwid) bindHwidToSubscription(container, id).detach();
  try {
    auto opening = preferencesFor(*container);
    const PrefsStorePtr store = co_await opening;
    auto writing = writeSetting(*store, settings::activeSubscriptionId, id);
    co_await writing;
  } catch (...) {
    // The choice then lasts for this run only.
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
    // Logged, unlike a failed select: the old id is still stored and the next start would restore
    // it.
    noteDropped("subscriptions", "forget the active subscription", std::current_exception());
  }
}

// The chosen id wins even when that subscription is inactive or has no key. Otherwise the first
// connectable one is taken, then the first active one, then the first of the list. With 1
// inactive, 2 active without a key and 3 active with one, choosing 1 gives 1, while choosing an
// absent 9 gives 3.
std::optional<Subscription> pickCurrentSubscription(const std::vector<Subscription>& list,
                                                    const ActiveSubscriptionChoice& choice) {
  if (list.empty()) return std::nullopt;
  if (choice.subscriptionId) {
    for (const auto& s : list) {
      if (s.id == *choice.subscriptionId) return s;
    }
  }
  for (const auto& s : list) {
    if (isConnectableSubscription(s)) return s;
  }
  for (const auto& s : list) {
    if (s.isActive) return s;
  }
  return list.front();
}

// Counts changes from one signed-in user to another. Signing out gives an empty id, which is
// skipped without forgetting the last user: the ids "7", "", "7", "8" leave the count at 0 until
// "8" makes it 1.
int AccountEpochNotifier::build() {
  ref().listen(
      signedInUserIdProvider,
      [this](const std::string*, const std::string& id) {
        if (id.empty()) return;
        // On the first build seen_ is empty, so the immediate call just records the user and
        // leaves the state alone, which has no value until build returns.
        if (seen_ && *seen_ != id) setState(state() + 1);
        seen_ = id;
      },
      {.fireImmediately = true});
  return 0;
}

int zeroRevision(state::Ref&) { return 0; }

const state::AsyncNotifierProvider<SubscriptionsNotifier> subscriptionsProvider =
    state::asyncNotifierProvider<SubscriptionsNotifier>();

const state::Provider<std::vector<Subscription>> subscriptionsOrEmptyProvider = state::provider([](state::Ref& ref) {
  const auto& list = ref.watch(subscriptionsProvider);
  // A list that is still loading, or failed with no earlier value, reads as empty, so readers need
  // not handle those states.
  return list.hasValue() ? list.value() : std::vector<Subscription>();
});

const state::NotifierProvider<ActiveSubscriptionNotifier> activeSubscriptionChoiceProvider =
    state::notifierProvider<ActiveSubscriptionNotifier>();

const state::NotifierProvider<state::StateController<std::optional<Subscription>>> currentSubscriptionProvider =
    state::stateProvider([](state::Ref& ref) {
  // Only the chosen id counts: the restore finding nothing stored changes no pick.
  const auto chosen = ref.watch(
      activeSubscriptionChoiceProvider.select([](const ActiveSubscriptionChoice& c) { return c.subscriptionId; }));
  return pickCurrentSubscription(ref.watch(subscriptionsOrEmptyProvider), ActiveSubscriptionChoice{chosen, true});
});

const state::NotifierProvider<AccountEpochNotifier> accountEpochProvider =
    state::notifierProvider<AccountEpochNotifier>();

const state::NotifierProvider<state::StateController<int>> subscriptionsRevisionProvider =
    state::stateProvider(zeroRevision);

const state::NotifierProvider<state::StateController<std::optional<std::chrono::system_clock::time_point>>>
    subscriptionsOfflineSinceProvider =
    state::stateProvider([](state::Ref&) { return std::optional<async::WallTime>(); });

}  // namespace qv
