#pragma once
// The application's state container: named providers, their instances in a ProviderContainer,
// and the Ref that builds use to reach one another.
//
// A worked example, in the order a subsystem usually writes one:
//
//   // A provider is declared in the header next to its type, with its type spelt out, and
//   // defined in the source that implements that header (a definition in a header would build
//   // the container's element classes for it in every unit that includes the header):
//   //   api_client.h:   extern const state::Provider<std::shared_ptr<ApiClient>> apiClientProvider;
//   //   api_client.cpp: below.
//   // A definition that copies another provider variable (`other.autoDispose()`) stays in the
//   // same source as that variable: across sources their initialisation order is unspecified.
//
//   // A service provider. Its instance is made at the first read and kept for the container's life.
//   const state::Provider<std::shared_ptr<ApiClient>> apiClientProvider = state::provider([](state::Ref& ref) {
//     return std::make_shared<ApiClient>(ref.watch(preferencesProvider));
//   });
//
//   // A value only the start-up knows: every real container overrides it.
//   const state::Provider<bool> isTvProvider = state::provider<bool>(
//       state::mustOverride("isTvProvider must be overridden in main()"));
//
//   // A Notifier: a state plus the operations that change it. setState publishes when the
//   // new state differs (operator==) from the current one.
//   class AccountEpochNotifier : public state::Notifier<int> {
//    public:
//     int build() override {
//       ref().listen(signedInUserIdProvider, [this](const std::string* previous, const std::string& id) {
//         if (!id.empty() && seen_ && id != *seen_) setState(state() + 1);
//         if (!id.empty()) seen_ = id;
//       }, {.fireImmediately = true});
//       return 0;
//     }
//    private:
//     std::optional<std::string> seen_;
//   };
//   const state::NotifierProvider<AccountEpochNotifier> accountEpochProvider =
//       state::notifierProvider<AccountEpochNotifier>();
//
//   // A plain settable state needs no class of its own.
//   // stateProvider gives NotifierProvider<StateController<T>>.
//   const state::NotifierProvider<state::StateController<int>> subscriptionsRevisionProvider =
//       state::stateProvider([](state::Ref&) { return 0; });
//   // ... container.read(subscriptionsRevisionProvider.notifier())->update([](int n) { return n + 1; });
//
//   // An AsyncNotifier: build() returns the future of the value; the state is an AsyncValue
//   // that goes loading -> data or error, and keeps the previous value while it reloads
//   // (invalidate, or a change of a provider watched before the first co_await).
//   class SubscriptionsNotifier : public state::AsyncNotifier<std::vector<Subscription>> {
//    public:
//     async::Future<std::vector<Subscription>> build() override {
//       auto api = ref().watch(apiClientProvider);            // watch only before co_await
//       co_return co_await api->getSubscriptions();
//     }
//     async::Future<void> rename(std::string id, std::string name) {
//       auto alive = aliveHandle();
//       co_await ref().read(apiClientProvider)->renameSubscription(id, name);
//       if (!alive) co_return;                                 // disposed meanwhile
//       ref().invalidateSelf();
//     }
//   };
//   const state::AsyncNotifierProvider<SubscriptionsNotifier> subscriptionsProvider =
//       state::asyncNotifierProvider<SubscriptionsNotifier>();
//
//   // A family: one instance per argument, here auto-disposed once no screen shows it.
//   const state::Family<state::Provider<LocationList>, std::string> locationListProvider =
//       state::providerFamily<std::string>([](state::Ref& ref, const std::string& subscriptionId) {
//         return ref.watch(locationsBySubscriptionProvider.select(
//             [&](const LocationMap& all) { return all.listFor(subscriptionId); }));
//       }).autoDispose();
//
//   // The root container, with the start-up's overrides; tests build their own likewise.
//   state::ProviderContainer container({isTvProvider.overrideWithValue(false)});
//   auto subscription = container.listen(subscriptionsProvider,
//       [](const auto* previous, const state::AsyncValue<std::vector<Subscription>>& next) { ... },
//       {.fireImmediately = true});
//   container.read(subscriptionsProvider.notifier())->rename("42", "Home");
//   auto fresh = co_await container.read(subscriptionsProvider.future());
//
// Rules of the container:
// - Change notification is synchronous on the main loop: when a setter (or an asynchronous
//   build completing) changes a state, dependents are marked at once and every listener
//   affected is told before the setter returns. Dependents rebuild on demand: at once when
//   they have listeners, else at their next read; a diamond rebuilds its bottom once.
// - operator== decides whether a new state is a change; a type without it always changes, and
//   so does a type that declares `using PublishesEveryValue = void;` (a value whose every
//   publication is an event of its own).
// - A build that throws stores the failure: reads rethrow it, listeners get onError (or the
//   uncaught-error path), dependents fail with it. An asynchronous build's failure is an
//   AsyncValue error instead.
// - onDispose callbacks and ref.listen subscriptions of a build end when that build is thrown
//   away: before each rebuild and at disposal.
// - Auto-dispose instances go a microtask after the last listener, dependent and keep-alive
//   link left; a later read builds afresh.
// - Screens listen with container.listen and keep the returned subscription as a member, so it
//   ends with them. Callbacks and coroutines that may outlive a provider keep its
//   aliveHandle(), never the Ref.
//
// Process-wide singletons outside the container (the log store, the visibility flag, the
// spawned core ids, the animation scale, ...) keep their state in one function-local static
// and offer a `reset...ForTests()` free function beside their accessor that puts it back into
// its start state, with listeners kept; each test that touches one calls it in its set-up.

#include "platform/state/async_value.h"
#include "platform/state/errors.h"
#include "platform/state/notifier.h"
#include "platform/state/provider_container.h"
#include "platform/state/providers.h"
#include "platform/state/ref.h"
