#pragma once
// refreshAndWait: invalidate an asynchronous provider and wait until it has something new to
// show, for pull-to-refresh frames and retry buttons.
//
//   auto user = session->refreshCurrentUser();
//   auto history = state::refreshAndWait(container, paymentHistoryProvider);
//   co_await async::whenAll(std::vector<async::Future<void>>{user, history});
//
// The future completes at the first state after the invalidation that is not loading, data
// or error alike (a failed reload is news the screen shows, not a failure of the wait), or at
// a loading state that already carries a value other than the one shown before. A state that
// still carries the old value is not news and is passed over. It never fails: when the
// provider goes away (its container ends) before it produced anything, it completes as well.

#include <concepts>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/async_value.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

namespace qv::state {

template <class P>
concept RefreshableProvider = requires(const P& provider) { provider.future(); };

template <RefreshableProvider P>
async::Future<void> refreshAndWait(ProviderContainer& container, const P& provider) {
  using State = typename P::Value;  // AsyncValue<T>
  using T = std::decay_t<decltype(std::declval<const State&>().value())>;

  std::optional<T> before;
  if (container.exists(provider)) {
    const State current = container.read(provider);
    if (const T* shown = current.valueOrNull()) before = *shown;
  }
  container.invalidate(provider);

  async::Completer<void> done;
  // The listener holds the completer, never its own subscription: the element owns the
  // listener, so a strong link back would keep both alive after the element ended. The
  // subscription is kept by the wait on the load below, which settles at the latest when the
  // element ends, and is cancelled from there or from the listener, whichever comes first.
  struct Hold {
    async::Subscription subscription;
  };
  auto hold = std::make_shared<Hold>();
  std::weak_ptr<Hold> weakHold = hold;

  // Reading the load's future builds the invalidated provider, so the listener below starts
  // from the new load's state.
  auto load = container.read(provider.future());
  load.onComplete([hold, done](const auto&) {
    hold->subscription.cancel();
    done.complete();
  });

  hold->subscription = container.listen(
      provider,
      [done, weakHold, before = std::move(before)](const State& next) {
        if (done.isCompleted()) return;
        if (next.isLoading()) {
          const T* carried = next.valueOrNull();
          if (carried == nullptr) return;
          // A reload carries the value it had; only one that can be told apart is news.
          if constexpr (std::equality_comparable<T>) {
            if (before && *carried == *before) return;
          } else {
            return;
          }
        }
        done.complete();
        if (auto h = weakHold.lock()) h->subscription.cancel();
      },
      {.fireImmediately = true, .onError = [done](std::exception_ptr) { done.complete(); }});
  if (done.isCompleted()) hold->subscription.cancel();
  return done.future();
}

}  // namespace qv::state
