#pragma once
// Ref: what a provider's build (and a notifier) uses to reach other providers.

#include <exception>
#include <functional>
#include <memory>

#include "platform/async/alive_token.h"
#include "platform/state/element.h"

namespace qv::state {

class ProviderContainer;

struct ListenOptions {
  // Call the listener at once with the current value (previous: none).
  bool fireImmediately = false;
  // A failed build of the provider; without one the failure goes to the uncaught-error path.
  std::function<void(std::exception_ptr)> onError;
};

// Keeps an auto-dispose provider alive after its last listener left, until close().
// Copies share one link.
class KeepAliveLink {
 public:
  KeepAliveLink() = default;
  void close();
  bool isOpen() const { return state_ && !state_->closed; }

 private:
  friend class Ref;
  struct State {
    std::weak_ptr<detail::ElementBase> element;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

// A provider replaced in one container: built with another body, or fixed to a value. Made
// by the descriptors (overrideWith, overrideWithValue) and handed to the container.
struct Override {
  detail::Key key;
  bool wholeFamily = false;
  std::shared_ptr<const detail::ProviderDefBase> replacement;
};

class Ref {
 public:
  // The value of `provider`; this provider rebuilds when it changes. Only while building
  // (before the first co_await of an asynchronous build).
  template <class P>
  typename P::Value watch(const P& provider);
  // The value of `provider` now, without depending on it.
  template <class P>
  typename P::Value read(const P& provider);
  // Calls `onChange(previous, next)` (or `onChange(next)`) on every change of `provider`
  // until this provider rebuilds or is disposed. A listener that should end sooner comes
  // from container().listen, whose subscription ends it when dropped.
  template <class P, class F>
  void listen(const P& provider, F onChange, ListenOptions options = {});
  template <class P>
  void invalidate(const P& provider);
  // Rebuild this provider (at once when listened to, else at its next read).
  void invalidateSelf();
  template <class P>
  typename P::Value refresh(const P& provider);
  // Whether `provider` has an instance now; never creates one.
  template <class P>
  bool exists(const P& provider) const;
  // Runs when this build is thrown away: before a rebuild and when the provider is disposed.
  void onDispose(std::function<void()> fn);
  // Runs when the last listener or dependent goes away (the provider may stay alive).
  void onCancel(std::function<void()> fn);
  // Runs when a listener or dependent comes again after onCancel ran.
  void onResume(std::function<void()> fn);
  // Holds an auto-dispose provider after its last listener, until the link is closed.
  KeepAliveLink keepAlive();
  // False once the provider is disposed.
  bool mounted() const;
  // Dies with the provider: for callbacks and coroutines that may outlive it.
  async::AliveHandle aliveHandle() const;
  ProviderContainer& container() const;

 private:
  friend class detail::ElementBase;
  explicit Ref(detail::ElementBase& element) : element_(&element) {}
  detail::ElementBase& self() const;

  detail::ElementBase* element_;
};

}  // namespace qv::state
