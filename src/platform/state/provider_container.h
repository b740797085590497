#pragma once
// ProviderContainer: holds the instances of providers.

#include <cstdint>
#include <deque>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/async/subscription.h"
#include "platform/state/element.h"
#include "platform/state/errors.h"
#include "platform/state/ref.h"

namespace qv::state {

template <class P, class Arg>
class Family;

// One container holds one instance per provider (per argument for families), created at its
// first read and kept until the container goes, or, for auto-dispose providers, until a
// microtask after its last listener, dependent and keep-alive link went.
//
// Overrides replace a provider's body in this container. A child container (for tests)
// owns the providers it overrides; every other provider is shared with its parent and built
// there, with the parent's overrides. A child must go before its parent.
//
// Main thread only. Change notification is synchronous: when a setter returns, every
// listener affected has been told.
class ProviderContainer {
 public:
  explicit ProviderContainer(std::vector<Override> overrides = {}, ProviderContainer* parent = nullptr);
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  template <class P>
  typename P::Value read(const P& provider);
  // Calls `onChange(previous, next)` (previous is a pointer, null when there is none) or
  // `onChange(next)` on every change until the returned subscription is cancelled or dropped.
  template <class P, class F>
  [[nodiscard]] async::Subscription listen(const P& provider, F onChange, ListenOptions options = {});
  template <class P>
  void invalidate(const P& provider);
  // Every member of a family.
  template <class P, class Arg>
  void invalidate(const Family<P, Arg>& family);
  template <class P>
  typename P::Value refresh(const P& provider);
  template <class P>
  bool exists(const P& provider) const;

  ProviderContainer* parent() const { return parent_; }

 private:
  friend class Ref;
  friend class detail::ElementBase;

  ProviderContainer& ownerFor(const detail::Key& key);
  const ProviderContainer& ownerFor(const detail::Key& key) const;
  bool overrides(const detail::Key& key) const;
  detail::ElementBase& elementFor(const detail::Key& key);
  detail::ElementBase* existing(const detail::Key& key) const;
  void invalidateFamily(const detail::ProviderDefBase* def);
  ProviderContainer& root();

  void scheduleFlush(detail::ElementBase& element);
  void drain();
  void scheduleDisposeCheck(detail::ElementBase& element);
  std::uint64_t nextOrder() { return ++order_; }
  bool tearingDown() const;

  template <class P>
  detail::ElementBase& resolve(const P& provider) {
    auto& element = ownerFor(provider.key()).elementFor(provider.key());
    element.flush();
    return element;
  }
  template <class P, class F>
  std::shared_ptr<async::detail::SubscriptionControl> attach(const P& provider, F onChange, ListenOptions options);

  ProviderContainer* parent_;
  std::unordered_map<detail::Key, std::shared_ptr<const detail::ProviderDefBase>, detail::KeyHash> overrides_;
  std::unordered_map<const detail::ProviderDefBase*, std::shared_ptr<const detail::ProviderDefBase>>
      familyOverrides_;
  std::unordered_map<detail::Key, std::shared_ptr<detail::ElementBase>, detail::KeyHash> elements_;
  // Shared by a container tree, kept by its root.
  std::deque<std::weak_ptr<detail::ElementBase>> pending_;
  bool draining_ = false;
  bool disposing_ = false;
  std::uint64_t order_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// ---- implementation ----

namespace detail {

// A listener given as f(previous, next) or f(next).
template <class V, class F>
ChangeCallback<V> adaptListener(F fn) {
  if constexpr (std::is_invocable_v<F&, const V*, const V&>) {
    return ChangeCallback<V>(std::move(fn));
  } else {
    static_assert(std::is_invocable_v<F&, const V&>,
                  "a listener takes (const V* previous, const V& next) or (const V& next)");
    return [fn = std::move(fn)](const V*, const V& next) mutable { fn(next); };
  }
}

}  // namespace detail

template <class P>
typename P::Value ProviderContainer::read(const P& provider) {
  auto& element = resolve(provider);
  return provider.get(element);
}

template <class P, class F>
std::shared_ptr<async::detail::SubscriptionControl> ProviderContainer::attach(const P& provider, F onChange,
                                                                              ListenOptions options) {
  auto& element = resolve(provider);
  auto keep = element.shared_from_this();
  auto control = provider.addListener(element, detail::adaptListener<typename P::Value>(std::move(onChange)),
                                      std::move(options.onError), options.fireImmediately);
  root().drain();
  return control;
}

template <class P, class F>
async::Subscription ProviderContainer::listen(const P& provider, F onChange, ListenOptions options) {
  return async::Subscription(attach(provider, std::move(onChange), std::move(options)));
}

template <class P>
void ProviderContainer::invalidate(const P& provider) {
  if (auto* element = ownerFor(provider.key()).existing(provider.key())) element->invalidate();
}

template <class P, class Arg>
void ProviderContainer::invalidate(const Family<P, Arg>& family) {
  // A family may have members in this container and in its parents.
  for (ProviderContainer* c = this; c != nullptr; c = c->parent_) c->invalidateFamily(family.def().get());
}

template <class P>
typename P::Value ProviderContainer::refresh(const P& provider) {
  invalidate(provider);
  return read(provider);
}

template <class P>
bool ProviderContainer::exists(const P& provider) const {
  return ownerFor(provider.key()).existing(provider.key()) != nullptr;
}

template <class P>
typename P::Value Ref::watch(const P& provider) {
  auto& me = self();
  if (!me.isBuilding()) throw std::logic_error("Ref::watch is for use while building; use read");
  auto& owner = me.container().ownerFor(provider.key());
  auto& target = owner.elementFor(provider.key());
  if (&target == &me || target.isBuilding()) throw CircularDependencyError("a provider depends on itself");
  target.flush();
  me.addDependency(target, provider.changeCheck(target));
  return provider.get(target);
}

template <class P>
typename P::Value Ref::read(const P& provider) {
  auto& me = self();
  auto& owner = me.container().ownerFor(provider.key());
  auto& target = owner.elementFor(provider.key());
  if (target.isBuilding()) throw CircularDependencyError("a provider reads itself while building");
  target.flush();
  return provider.get(target);
}

template <class P, class F>
void Ref::listen(const P& provider, F onChange, ListenOptions options) {
  auto& me = self();
  auto control = me.container().attach(provider, std::move(onChange), std::move(options));
  me.addBuildSubscription(async::Subscription(std::move(control)));
}

template <class P>
void Ref::invalidate(const P& provider) {
  self().container().invalidate(provider);
}

template <class P>
typename P::Value Ref::refresh(const P& provider) {
  invalidate(provider);
  return read(provider);
}

template <class P>
bool Ref::exists(const P& provider) const {
  return self().container().exists(provider);
}

}  // namespace qv::state
