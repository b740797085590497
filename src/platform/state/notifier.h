#pragma once
// Notifier<T> and AsyncNotifier<T>: a state with the operations that change it. The state
// comes from build(); a setter publishes a new state when it differs (operator==) from the
// current one. The notifier object lives as long as its provider's instance: a rebuild
// (a watched provider changed, or invalidate) calls build() again on the same object.

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/async_value.h"
#include "platform/state/element.h"
#include "platform/state/errors.h"
#include "platform/state/ref.h"

namespace qv::state {

namespace detail {
template <class T>
class AsyncElement;
struct NotifierAttach;
}  // namespace detail

class NotifierBase {
 public:
  virtual ~NotifierBase() = default;
  // False once the provider's instance is disposed; setters then do nothing.
  bool mounted() const { return element_ != nullptr; }

 protected:
  // ProviderDisposedError once unmounted.
  Ref& ref() const {
    if (element_ == nullptr) throw ProviderDisposedError("the notifier was disposed");
    return element_->ref();
  }
  // For coroutines of the notifier: false from the moment it is disposed.
  async::AliveHandle aliveHandle() const { return element_ ? element_->aliveHandle() : async::AliveHandle(); }
  detail::ElementBase* element() const { return element_; }

 private:
  friend struct detail::NotifierAttach;
  detail::ElementBase* element_ = nullptr;
};

namespace detail {
struct NotifierAttach {
  static void attach(NotifierBase& notifier, ElementBase* element) { notifier.element_ = element; }
};
}  // namespace detail

template <class T>
class Notifier : public NotifierBase {
 public:
  using StateType = T;

  // The initial state; called again on every rebuild.
  virtual T build() = 0;

  // The current state; rethrows a failed build; std::logic_error during the first build.
  const T& state() const { return typed().value(); }
  // Publishes `next` unless it equals the current state. Ignored once disposed.
  void setState(T next) {
    auto* e = static_cast<detail::TypedElement<T>*>(element());
    if (e == nullptr) return;
    if (e->isBuilding()) throw std::logic_error("Notifier::setState inside its own build; return the state instead");
    e->setValue(std::move(next));
  }
  template <class F>
  void update(F fn) {
    setState(fn(state()));
  }

 private:
  const detail::TypedElement<T>& typed() const {
    auto* e = static_cast<const detail::TypedElement<T>*>(element());
    if (e == nullptr) throw ProviderDisposedError("the notifier was disposed");
    return *e;
  }
};

// A notifier whose state is loaded: build() returns the future of the value. The state is
// loading until it completes, then data or error; a rebuild goes to loading with the previous
// value kept, and a build overtaken by a newer one is ignored when it completes. During a
// rebuild, state() still answers the state from before it.
template <class T>
class AsyncNotifier : public NotifierBase {
 public:
  using ValueType = T;
  using StateType = AsyncValue<T>;

  virtual async::Future<T> build() = 0;

  const AsyncValue<T>& state() const { return typed().value(); }
  // Publishes `next` unless it equals the current state. Ignored once disposed.
  void setState(AsyncValue<T> next);
  template <class F>
  void update(F fn) {
    setState(fn(state()));
  }
  // The value of the current load: completes with its data or error (at once when the state
  // is already data or error).
  async::Future<T> future() const;

 private:
  const detail::AsyncElement<T>& typed() const;
};

// The notifier of stateProvider: a state with a public setter and nothing else.
template <class T>
class StateController final : public Notifier<T> {
 public:
  explicit StateController(std::function<T(Ref&)> initial) : initial_(std::move(initial)) {}
  T build() override { return initial_(this->ref()); }

 private:
  std::function<T(Ref&)> initial_;
};

}  // namespace qv::state
