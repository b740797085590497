#pragma once
// Internals of the container: provider keys, provider definitions and the instances
// ("elements") with their dependency graph. Application code uses the descriptors of
// providers.h and the container of provider_container.h, not these.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/alive_token.h"
#include "platform/async/microtask.h"
#include "platform/async/subscription.h"
#include "platform/state/async_value.h"

namespace qv::state {

class ProviderContainer;
class Ref;

namespace detail {

class ElementBase;

// The argument of a family member, compared by value.
class ArgBase {
 public:
  virtual ~ArgBase() = default;
  virtual std::size_t hash() const = 0;
  virtual bool equals(const ArgBase& other) const = 0;
};

template <class Arg>
class ArgHolder final : public ArgBase {
 public:
  explicit ArgHolder(Arg v) : value(std::move(v)) {}
  std::size_t hash() const override { return std::hash<Arg>{}(value); }
  bool equals(const ArgBase& other) const override {
    const auto* o = dynamic_cast<const ArgHolder*>(&other);
    return o != nullptr && o->value == value;
  }
  Arg value;
};

template <class Arg>
const Arg& argOf(const ArgBase* arg) {
  return static_cast<const ArgHolder<Arg>*>(arg)->value;
}

// What a provider is: how to make its instance. One object per declared provider (or
// family), shared by every descriptor copy; its address is the provider's identity.
class ProviderDefBase {
 public:
  virtual ~ProviderDefBase() = default;
  // The instance for `key`, built with the definition `source`: this one, or an override's
  // replacement of the same kind.
  virtual std::shared_ptr<ElementBase> createElement(ProviderContainer& container, const struct Key& key,
                                                     std::shared_ptr<const ProviderDefBase> source) const = 0;

  bool autoDispose = false;
};

struct Key {
  std::shared_ptr<const ProviderDefBase> def;
  std::shared_ptr<const ArgBase> arg;  // family members only

  bool operator==(const Key& other) const {
    if (def != other.def) return false;
    if (!arg || !other.arg) return !arg && !other.arg;
    return arg->equals(*other.arg);
  }
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    std::size_t h = std::hash<const void*>{}(key.def.get());
    if (key.arg) h ^= key.arg->hash() + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

// One provider's instance in a container: its value, what it watched in its last build,
// who watches it, who listens, and what to run when its build is thrown away.
//
// Change propagation marks at once and rebuilds on demand. When a value changes, every
// transitive dependent is marked "maybe stale" without building anything; a marked instance
// brings itself up to date by first bringing its own dependencies up to date and rebuilding
// only if one of them really changed. Instances with listeners do that at once (in the same
// synchronous step, so listeners hear of a change before the setter returns); the others
// wait for their next read. So in a diamond (A → B, A → C, B and C → D) a change of A
// rebuilds D once, after B and C.
class ElementBase : public std::enable_shared_from_this<ElementBase> {
 public:
  ElementBase(ProviderContainer& container, Key key);
  virtual ~ElementBase();
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  const Key& key() const { return key_; }
  ProviderContainer& container() const { return *container_; }
  Ref& ref() { return *ref_; }
  bool isDisposed() const { return disposed_; }
  bool isBuilding() const { return building_; }
  std::uint64_t version() const { return version_; }
  async::AliveHandle aliveHandle() const { return alive_.handle(); }

  // Brings the value up to date (see above). Never throws: a failed build is stored.
  void flush();
  // Throws the current build away; it is rebuilt at once when listened to, else when read.
  void invalidate();

  // Graph edges of the build in progress.
  void addDependency(ElementBase& target, std::function<bool()> changed);

  void addOnDispose(std::function<void()> fn) { disposers_.push_back(std::move(fn)); }
  // Run when the last listener or dependent leaves, and when one comes back after that; kept
  // until the build is thrown away.
  void addOnCancel(std::function<void()> fn) { cancelHooks_.push_back(std::move(fn)); }
  void addOnResume(std::function<void()> fn) { resumeHooks_.push_back(std::move(fn)); }
  void addBuildSubscription(async::Subscription subscription) {
    buildSubscriptions_.push_back(std::move(subscription));
  }
  void retainKeepAlive() { ++keepAliveLinks_; }
  void releaseKeepAlive();

  // No listener, no dependent, no keep-alive link.
  bool inUse() const { return listenerCount_ > 0 || !dependents_.empty() || keepAliveLinks_ > 0; }
  bool autoDisposes() const { return key_.def->autoDispose; }

  // For the container.
  void buildFirst();
  void dispose();
  std::uint64_t order() const { return order_; }
  bool disposeCheckPending = false;

 protected:
  // Runs the build. A typed element computes its new state, calls endBuild() and then stores
  // the state; a throw from the build is caught by the caller, which stores it as the error.
  virtual void performBuild() = 0;
  virtual void storeError(std::exception_ptr error) = 0;
  // The typed part of disposal: unmount a notifier, cancel a stream, settle futures.
  virtual void onDisposed() {}

  void endBuild();
  // After the stored value changed: counts the change and marks the dependents.
  void recordChange();
  bool propagationSuspended() const;
  void listenerAdded();
  void listenerRemoved();
  // Runs after a change's listeners were told: lets the marked dependents catch up.
  void settle();

 private:
  enum class Dirt : unsigned char { clean, maybe, must };
  struct Dependency {
    ElementBase* target;  // alive: an instance with dependents is never disposed
    std::function<bool()> changed;
  };

  void rebuild();
  void markMaybe();
  void markDependents();
  void runDisposers();
  void removeDependent(ElementBase* dependent);
  std::size_t watchers() const { return listenerCount_ + dependents_.size(); }
  void watchersChanged(std::size_t before);
  void runHooks(const std::vector<std::function<void()>>& hooks);

  ProviderContainer* container_;
  Key key_;
  std::unique_ptr<Ref> ref_;
  Dirt dirt_ = Dirt::clean;
  bool building_ = false;
  bool disposed_ = false;
  std::uint64_t version_ = 0;
  std::uint64_t buildCount_ = 0;
  std::uint64_t order_ = 0;
  std::vector<Dependency> deps_;
  std::vector<Dependency> previousDeps_;
  std::vector<ElementBase*> dependents_;
  std::size_t listenerCount_ = 0;
  std::size_t keepAliveLinks_ = 0;
  std::vector<std::function<void()>> disposers_;
  std::vector<std::function<void()>> cancelHooks_;
  std::vector<std::function<void()>> resumeHooks_;
  bool cancelled_ = false;
  std::vector<async::Subscription> buildSubscriptions_;
  async::AliveToken alive_;
};

template <class S>
using ChangeCallback = std::function<void(const S* previous, const S& next)>;
using ErrorCallback = std::function<void(std::exception_ptr)>;

// An instance whose state is an S. The state is held through a shared pointer so that
// listeners can keep the values they were given even when a listener sets a newer one.
template <class S>
class TypedElement : public ElementBase {
 public:
  using ElementBase::ElementBase;

  bool hasValue() const { return value_ != nullptr; }
  // The state; rethrows the stored build failure; std::logic_error before the first build.
  const S& value() const {
    if (error_) std::rethrow_exception(error_);
    if (!value_) throw std::logic_error("the provider has not finished its first build");
    return *value_;
  }
  const std::shared_ptr<const S>& valuePointer() const { return value_; }
  const std::exception_ptr& error() const { return error_; }

  // The state before the first build has produced one, told to nobody.
  void presetSilently(S initial) {
    if (!value_ && !error_) value_ = std::make_shared<const S>(std::move(initial));
  }

  // Stores `next` and, unless it equals the current state, tells dependents and listeners.
  void setValue(S next) {
    if (isDisposed()) return;
    if (value_ && !error_ && sameValue(*value_, next)) return;
    auto previous = std::move(value_);
    value_ = std::make_shared<const S>(std::move(next));
    error_ = nullptr;
    if (propagationSuspended()) return;
    auto current = value_;
    recordChange();
    notifyChange(previous.get(), *current);
    settle();
  }

  std::shared_ptr<async::detail::SubscriptionControl> addListener(ChangeCallback<S> onChange, ErrorCallback onError,
                                                                  bool fireImmediately);

 protected:
  void storeError(std::exception_ptr error) override {
    if (isDisposed() || (error_ && error_ == error)) return;
    value_.reset();
    error_ = error;
    if (propagationSuspended()) return;
    recordChange();
    notifyError(error);
    settle();
  }

  void onDisposed() override {
    for (auto& record : listeners_) record->active = false;
    listeners_.clear();
  }

 private:
  struct Record : async::detail::SubscriptionControl {
    std::weak_ptr<ElementBase> element;
    ChangeCallback<S> onChange;
    ErrorCallback onError;
    bool active = true;

    void cancel() override {
      if (!active) return;
      active = false;
      if (auto owner = element.lock()) static_cast<TypedElement&>(*owner).removeListener(this);
    }
    bool isActive() const override { return active; }
  };

  void removeListener(Record* record) {
    if (notifying_ > 0) {
      compactionDue_ = true;
    } else {
      std::erase_if(listeners_, [record](const auto& r) { return r.get() == record; });
    }
    listenerRemoved();
  }

  void compact() {
    compactionDue_ = false;
    std::erase_if(listeners_, [](const auto& r) { return !r->active; });
  }

  template <class Call>
  bool deliver(Call&& call) {
    try {
      call();
      return true;
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
      return false;
    }
  }

  void notifyChange(const S* previous, const S& next) {
    const auto version = this->version();
    ++notifying_;
    // Listeners added meanwhile hear from the next change on; a listener that publishes a
    // newer state has had everyone told of that one, so this round ends.
    const std::size_t count = listeners_.size();
    for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
      std::shared_ptr<Record> record = listeners_[i];
      if (!record->active) continue;
      deliver([&] { record->onChange(previous, next); });
      if (isDisposed() || this->version() != version) break;
    }
    if (--notifying_ == 0 && compactionDue_) compact();
  }

  void notifyError(const std::exception_ptr& error) {
    const auto version = this->version();
    bool unhandled = false;
    ++notifying_;
    const std::size_t count = listeners_.size();
    for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
      std::shared_ptr<Record> record = listeners_[i];
      if (!record->active) continue;
      if (record->onError) {
        deliver([&] { record->onError(error); });
      } else {
        unhandled = true;
      }
      if (isDisposed() || this->version() != version) break;
    }
    if (--notifying_ == 0 && compactionDue_) compact();
    if (unhandled) async::reportUncaughtError(error);
  }

  std::shared_ptr<const S> value_;
  std::exception_ptr error_;
  std::vector<std::shared_ptr<Record>> listeners_;
  int notifying_ = 0;
  bool compactionDue_ = false;
};

template <class S>
std::shared_ptr<async::detail::SubscriptionControl> TypedElement<S>::addListener(ChangeCallback<S> onChange,
                                                                                 ErrorCallback onError,
                                                                                 bool fireImmediately) {
  auto record = std::make_shared<Record>();
  record->element = weak_from_this();
  record->onChange = std::move(onChange);
  record->onError = std::move(onError);
  listeners_.push_back(record);
  listenerAdded();
  if (fireImmediately) {
    if (error_) {
      if (record->onError) {
        deliver([&] { record->onError(error_); });
      } else {
        async::reportUncaughtError(error_);
      }
    } else if (value_) {
      auto current = value_;
      deliver([&] { record->onChange(nullptr, *current); });
    }
  }
  return record;
}

}  // namespace detail
}  // namespace qv::state
