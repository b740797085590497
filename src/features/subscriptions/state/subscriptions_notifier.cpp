/*
 * Produces the subscription list for an account or for guest mode and publishes it with a revision
 * counter, an offline mark and an account epoch. Build, quiet refresh and reload meet in
 * loadSubscriptions, which numbers the load, starts runLoad and wraps it in newestOutcome, so that
 * overlapping loads end alike. Guest links become a list at once; an account load waits for the
 * session, asks the service and may turn to the cache. The offline mark and the follow-up step
 * wait in microtasks that a newer load cancels. The local setters edit the published list without
 * starting a load.
 */
#include "features/subscriptions/state/subscriptions_notifier.h"

#include <exception>
#include <utility>

#include "auth/session/session_controller.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/after_load.h"
#include "features/subscriptions/state/guest_subscriptions.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/state/subscriptions_cache.h"
#include "platform/async/microtask.h"
#include "service/errors/api_error.h"

namespace qv {

namespace {

using List = SubscriptionsNotifier::List;

// An answer the service gave with a success status that did not read as a subscription list:
// a fault of the answer, not of the way to the service, so no offline copy stands in for it.
bool isUnreadableAnswer(const ApiException& e) { return e.status() && *e.status() >= 200 && *e.status() < 300; }

[[noreturn]] void throwDisposed() { throw state::ProviderDisposedError("the subscription list was disposed"); }

}  // namespace

async::Future<List> SubscriptionsNotifier::build() {
  ++builds_;
  auto links = ref().watch(guestLinksProvider);
  ref().watch(accountEpochProvider);
  // The first account of a run, signed in after the list was loaded for nobody (or for guest
  // mode), loads the list again; the epoch moves only for a second account.
  ref().listen(signedInUserIdProvider, [this](const std::string& id) {
    // While a load still waits for the session, accountKnown_ is false and an arriving id is
    // ignored, since that load reads the id itself afterwards. Once a load for nobody has settled,
    // loadedFor_ is none, so id "7" differs and reloads; "7" again after that load matches and
    // does nothing.
    if (accountKnown_ && !id.empty() && loadedFor_ != id) ref().invalidateSelf();
  });
  if (built_) {
    // The bump waits until build has returned, so the revision does not change in the middle of a
    // build. The alive handle covers a notifier that is gone by then.
    async::scheduleMicrotask([this, alive = aliveHandle()] {
      if (alive) bumpSubscriptionsRevision();
    });
  }
  built_ = true;
  return loadSubscriptions(std::move(links), false);
}

async::Future<List> SubscriptionsNotifier::loadSubscriptions(std::optional<GuestLinkStore> guestLinks, bool forcePull) {
  // Taking the number first makes every earlier load stale before this one does any work: with
  // load 2 started, isNewestLoad(1) is already false.
  const std::uint64_t load = ++loads_;
  auto running = runLoad(load, std::move(guestLinks), forcePull);
  auto settled = newestOutcome(load, std::move(running));
  // The wrapped future is kept, not the raw one, so a load that follows newest_ also follows
  // whatever overtakes that one.
  newest_ = settled;
  return settled;
}

async::Future<List> SubscriptionsNotifier::newestOutcome(std::uint64_t load, async::Future<List> running) {
  // Taken before the first wait, because the notifier may be gone after it. Past that point
  // `alive` is tested before any member is read.
  auto alive = aliveHandle();
  std::optional<List> list;
  std::exception_ptr failure;
  try {
    list = co_await running;
  } catch (...) {
    // C++ allows no co_await inside a catch handler, so the exception is kept and dealt with
    // below, where an overtaken load can still wait for the newest one.
    failure = std::current_exception();
  }
  // Overtaken: what the newest load ends with is this one's outcome too.
  if (alive && !isNewestLoad(load) && newest_.valid()) {
    // A local copy, because newest_ may be reassigned during the wait. If load 1 waits here on
    // load 2 and load 3 starts, load 2 passes on the outcome of 3, and so does 1. The overtaken
    // load's own list or failure is dropped.
    auto newest = newest_;
    co_return co_await newest;
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*list);
}

void SubscriptionsNotifier::afterLoad(std::uint64_t load, std::function<void()> step) {
  async::scheduleMicrotask([this, alive = aliveHandle(), load, step = std::move(step)] {
    // Both conditions are tested when the microtask runs, not when it is queued, so a load started
    // in between cancels the step.
    if (alive && isNewestLoad(load)) step();
  });
}

void SubscriptionsNotifier::setOfflineSince(std::uint64_t load, std::optional<async::WallTime> since) {
  auto* container = &ref().container();
  afterLoad(load, [container, since] { container->read(subscriptionsOfflineSinceProvider.notifier())->setState(since); });
}

async::Future<List> SubscriptionsNotifier::runLoad(std::uint64_t load, std::optional<GuestLinkStore> guestLinks,
                                                  bool forcePull) {
  // No store at all means account mode. A store without sessions is still guest mode and gives an
  // empty list.
  if (!guestLinks) return accountLoad(load, forcePull);
  accountKnown_ = true;
  // With no account noted, a later sign-in differs from loadedFor_ and makes the listener in build
  // load again.
  loadedFor_.reset();
  setOfflineSince(load, std::nullopt);
  List list;
  for (const auto& link : guestLinks->sessions) list.push_back(subscriptionFromGuestLink(link));
  const ListHandle from{&ref().container(), aliveHandle()};
  // The step captures its own copy of the list, which has to happen before the list is moved into
  // the returned future.
  afterLoad(load, [from, list, forcePull] { afterGuestLoad(from, list, forcePull).detach(); });
  return async::makeReady(std::move(list));
}

async::Future<List> SubscriptionsNotifier::accountLoad(std::uint64_t load, bool forcePull) {
  auto alive = aliveHandle();
  auto* c = &ref().container();
  const ListHandle from{c, alive};
  // Which account is this? Not known before the session's restore has ended.
  accountKnown_ = false;
  if (c->read(sessionProvider).isLoading()) {
    try {
      auto restoring = c->read(sessionProvider.future());
      co_await restoring;
    } catch (...) {
      // A restore that failed leaves nobody signed in, and the service answers for that.
    }
    if (!alive) throwDisposed();
  }
  // Overtaken meanwhile (guest mode came with the restore): the newer load answers.
  if (!isNewestLoad(load)) co_return List{};
  const std::string account = c->read(signedInUserIdProvider);
  // An empty id is stored as none, so "nobody" and guest mode look the same to the listener in
  // build.
  loadedFor_ = account.empty() ? std::nullopt : std::optional<std::string>(account);
  accountKnown_ = true;
  auto cache = c->read(subscriptionsCacheProvider);

  std::shared_ptr<SubscriptionsApi> api;
  std::exception_ptr failure;
  try {
    auto obtaining = c->read(subscriptionsApiProvider.future());
    api = co_await obtaining;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) throwDisposed();
  if (failure) {
    // No way to the service at all: the offline copy, with nothing run after it.
    auto reading = cache->readSubscriptionsCache(account);
    auto cached = co_await reading;
    if (!alive) throwDisposed();
    // Without a copy the caller gets the reason the service could not be reached, not a cache
    // error.
    if (!cached) std::rethrow_exception(failure);
    // No test for a newer load is needed before this: the offline mark makes its own, and
    // newestOutcome discards an overtaken list.
    setOfflineSince(load, cached->savedAt);
    co_return dropRouterSubscriptions(std::move(cached->subscriptions));
  }

  std::optional<SubscriptionsListResponse> response;
  try {
    auto fetching = api->fetchSubscriptionsList();
    response = co_await fetching;
  } catch (const ApiUnauthorizedException&) {
    throw;
  } catch (const ApiException& e) {
    // A status of 200 with an unreadable body is rethrown, while 503 or no status at all goes on
    // to the offline copy.
    if (isUnreadableAnswer(e)) throw;
    failure = std::current_exception();
  }
  if (!alive) throwDisposed();
  // Stops an overtaken load before it can write its older list to the cache.
  if (!isNewestLoad(load)) co_return List{};

  if (response) {
    List list = dropRouterSubscriptions(std::move(response->subscriptions));
    // Only the account still signed in keeps a copy: a load that ends after its sign-out
    // leaves nothing of that account behind.
    if (!account.empty() && c->read(signedInUserIdProvider) == account) {
      cache->saveSubscriptionsCache(list, account).detach();
    }
    setOfflineSince(load, std::nullopt);
    afterLoad(load, [from, list, forcePull] { afterAccountLoad(from, list, forcePull).detach(); });
    co_return list;
  }

  auto reading = cache->readSubscriptionsCache(account);
  auto cached = co_await reading;
  if (!alive) throwDisposed();
  if (!cached) std::rethrow_exception(failure);
  List list = dropRouterSubscriptions(std::move(cached->subscriptions));
  setOfflineSince(load, cached->savedAt);
  // Unlike the branch without an API object, this one still runs the follow-up step, since only
  // the list request failed.
  afterLoad(load, [from, list, forcePull] { afterAccountLoad(from, list, forcePull).detach(); });
  co_return list;
}

async::Future<void> SubscriptionsNotifier::refreshSubscriptionsQuietly() {
  auto alive = aliveHandle();
  auto links = ref().read(guestLinksProvider);
  state::AsyncValue<List> outcome = state::AsyncValue<List>::loading();
  try {
    auto loading = loadSubscriptions(std::move(links), true);
    List list = co_await loading;
    outcome = state::AsyncValue<List>::data(std::move(list));
  } catch (...) {
    outcome = state::AsyncValue<List>::error(std::current_exception());
  }
  if (!alive) co_return;
  // state() is read after the wait, so an edit made locally during the load is part of the list
  // that an error keeps. The list is set before the revision moves, so those who react to the
  // revision find the new outcome.
  setState(outcome.withPrevious(state()));
  bumpSubscriptionsRevision();
}

async::Future<void> SubscriptionsNotifier::reloadSubscriptions() {
  setState(state::AsyncValue<List>::loading().withPrevious(state()));
  auto refreshing = refreshSubscriptionsQuietly();
  co_await refreshing;
}

void SubscriptionsNotifier::bumpSubscriptionsRevision() {
  if (!mounted()) return;
  ref().read(subscriptionsRevisionProvider.notifier())->update([](int n) { return n + 1; });
}

namespace {

// The same kind of value with `list` as its list.
state::AsyncValue<List> withList(const state::AsyncValue<List>& value, List list) {
  auto data = state::AsyncValue<List>::data(std::move(list));
  if (value.hasData()) return data;
  if (value.hasError()) return state::AsyncValue<List>::error(value.error()).withPrevious(data);
  return state::AsyncValue<List>::loading().withPrevious(data);
}

}  // namespace

void SubscriptionsNotifier::setAutoRenewLocally(std::int64_t id, bool autoRenew) {
  // hasValue also accepts a list kept during loading or after a failure, which is why withList is
  // needed here; the two setters below take hasData and can publish plain data.
  if (!mounted() || !state().hasValue()) return;
  List list = state().value();
  for (auto& s : list) {
    if (s.id == id) s = s.copyWith(SubscriptionChanges{.autoRenew = autoRenew});
  }
  setState(withList(state(), std::move(list)));
}

void SubscriptionsNotifier::setGuestLinkMetaLocally(std::int64_t id, std::optional<std::int64_t> expiryTime,
                                                    std::optional<std::string> note) {
  if (!mounted() || !state().hasData()) return;
  List list = state().value();
  SubscriptionChanges changes;
  changes.expiryTime = expiryTime;
  // The note is an optional within an optional: an unset outer one keeps the old note, so it is
  // filled only when a note was given.
  if (note) changes.note = std::optional<std::string>(std::move(note));
  for (auto& s : list) {
    if (s.id == id) s = s.copyWith(changes);
  }
  setState(state::AsyncValue<List>::data(std::move(list)));
}

void SubscriptionsNotifier::applyNoteLocally(std::int64_t id, std::optional<std::string> note) {
  if (!mounted() || !state().hasData()) return;
  List list = state().value();
  SubscriptionChanges changes;
  // The outer optional is filled even for none, which turns "no note" into "clear the note"
  // instead of "keep it".
  changes.note.emplace(std::move(note));
  for (auto& s : list) {
    if (s.id == id) s = s.copyWith(changes);
  }
  setState(state::AsyncValue<List>::data(std::move(list)));
}

int AccountEpochNotifier::build() {
  ref().listen(
      signedInUserIdProvider,
      [this](const std::string*, const std::string& id) {
        if (id.empty()) return;
        // For the ids "a", "", "b" the epoch goes 0, 0, 1; for "a", "", "a" it stays 0, because a
        // sign-out leaves seen_ alone.
        if (seen_ && *seen_ != id) setState(state() + 1);
        seen_ = id;
      },
      {.fireImmediately = true});
  return 0;
}

int zeroRevision(state::Ref&) { return 0; }

int incrementCounter(state::StateController<int>& counter) {
  // A counter at 4 becomes 5 and the call answers 4.
  const int before = counter.state();
  counter.setState(before + 1);
  return before;
}

const state::AsyncNotifierProvider<SubscriptionsNotifier> subscriptionsProvider =
    state::asyncNotifierProvider<SubscriptionsNotifier>();

const state::Provider<std::vector<Subscription>> subscriptionsOrEmptyProvider = state::provider([](state::Ref& ref) {
  const auto& list = ref.watch(subscriptionsProvider);
  return list.hasValue() ? list.value() : std::vector<Subscription>();
});

const state::NotifierProvider<state::StateController<int>> subscriptionsRevisionProvider =
    state::stateProvider(zeroRevision);

const state::NotifierProvider<state::StateController<std::optional<async::WallTime>>> subscriptionsOfflineSinceProvider =
    state::stateProvider([](state::Ref&) { return std::optional<async::WallTime>(); });

const state::Family<state::Provider<std::optional<Subscription>>, std::int64_t> seatSubscriptionByIdProvider =
    state::providerFamily<std::int64_t>([](state::Ref& ref, const std::int64_t& id) -> std::optional<Subscription> {
      const auto& list = ref.watch(subscriptionsProvider);
      if (!list.hasValue()) return std::nullopt;
      for (const auto& s : list.value()) {
        // An owned subscription with the same id is passed over and the search goes on.
        if (!s.isOwner && s.id == id) return s;
      }
      return std::nullopt;
    });

const state::NotifierProvider<AccountEpochNotifier> accountEpochProvider =
    state::notifierProvider<AccountEpochNotifier>();

}  // namespace qv
