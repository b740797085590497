#pragma once
// Provider descriptors: global constants that name one item of state and say how to build it.
//
//   foo.h:   extern const state::Provider<Foo> fooProvider;
//   foo.cpp: const state::Provider<Foo> fooProvider = state::provider([](state::Ref& ref) { return Foo(...); });
//
// (state.h says why the definition goes in a source.)
//
// Kinds: provider (a value or a service), notifierProvider / stateProvider (a Notifier's
// state), asyncNotifierProvider (an AsyncNotifier's AsyncValue), streamProvider (the latest
// event of a stream as an AsyncValue); each also as a family, one instance per argument.
// `.autoDispose()` makes the instance go when nothing uses it any more. Copies of a
// descriptor name the same provider.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"
#include "platform/state/async_value.h"
#include "platform/state/element.h"
#include "platform/state/errors.h"
#include "platform/state/notifier.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

namespace qv::state {

template <class S, class R>
class Selected;
template <class P, class Arg>
class Family;

namespace detail {

// ---- definitions and instances of each kind ----

template <class T>
class ValueElement;

template <class T>
struct ValueDef final : ProviderDefBase {
  std::function<T(Ref&, const ArgBase*)> body;

  std::shared_ptr<ElementBase> createElement(ProviderContainer& container, const Key& key,
                                             std::shared_ptr<const ProviderDefBase> source) const override {
    return std::make_shared<ValueElement<T>>(container, key, std::static_pointer_cast<const ValueDef>(source));
  }
};

template <class T>
class ValueElement final : public TypedElement<T> {
 public:
  ValueElement(ProviderContainer& container, Key key, std::shared_ptr<const ValueDef<T>> source)
      : TypedElement<T>(container, std::move(key)), source_(std::move(source)) {}

 protected:
  void performBuild() override {
    T next = source_->body(this->ref(), this->key().arg.get());
    this->endBuild();
    this->setValue(std::move(next));
  }

 private:
  std::shared_ptr<const ValueDef<T>> source_;
};

template <class N>
class NotifierElement;

template <class N>
struct NotifierDef final : ProviderDefBase {
  std::function<std::shared_ptr<N>(const ArgBase*)> make;

  std::shared_ptr<ElementBase> createElement(ProviderContainer& container, const Key& key,
                                             std::shared_ptr<const ProviderDefBase> source) const override {
    return std::make_shared<NotifierElement<N>>(container, key, std::static_pointer_cast<const NotifierDef>(source));
  }
};

template <class N>
class NotifierElement final : public TypedElement<typename N::StateType> {
 public:
  NotifierElement(ProviderContainer& container, Key key, std::shared_ptr<const NotifierDef<N>> source)
      : TypedElement<typename N::StateType>(container, std::move(key)), notifier_(source->make(this->key().arg.get())) {
    if (!notifier_) throw std::logic_error("a notifier factory returned no notifier");
    NotifierAttach::attach(*notifier_, this);
  }
  const std::shared_ptr<N>& notifier() const { return notifier_; }

 protected:
  void performBuild() override {
    auto next = notifier_->build();
    this->endBuild();
    this->setValue(std::move(next));
  }
  void onDisposed() override {
    NotifierAttach::attach(*notifier_, nullptr);
    TypedElement<typename N::StateType>::onDisposed();
  }

 private:
  std::shared_ptr<N> notifier_;
};

// What asynchronous instances share: an AsyncValue state and the future of the current load.
template <class T>
class AsyncElement : public TypedElement<AsyncValue<T>> {
 public:
  using TypedElement<AsyncValue<T>>::TypedElement;

  // The future of the current load. A load that is still running hands out one future that
  // completes with its outcome, even when a rebuild takes over meanwhile; once settled the
  // future holds the state's data or error.
  async::Future<T> future() {
    if (current_.valid()) return current_;
    const AsyncValue<T>& state = this->value();
    if (state.isLoading()) {
      pending_.emplace();
      current_ = pending_->future();
    } else if (state.hasError()) {
      current_ = async::makeFailed<T>(state.error());
    } else {
      current_ = async::makeReady(state.value());
    }
    return current_;
  }
  // Moves on whenever future() would hand out another future.
  std::uint64_t loadVersion() const { return loadVersion_; }

  void setAsync(AsyncValue<T> next) {
    if (this->isDisposed()) return;
    if (next.isLoading()) {
      if (!pending_) startNewLoad();
    } else if (pending_) {
      auto done = std::move(*pending_);
      pending_.reset();
      if (next.hasError()) {
        done.completeError(next.error());
      } else {
        done.complete(next.value());
      }
    } else {
      startNewLoad();
    }
    this->setValue(std::move(next));
  }

 protected:
  // The state before the build, for a reload to keep; none on the first build.
  std::optional<AsyncValue<T>> stateBefore() const {
    if (!this->valuePointer()) return std::nullopt;
    return *this->valuePointer();
  }
  void settleWith(const async::Future<T>& done) {
    const auto before = stateBefore();
    auto next = done.hasError() ? AsyncValue<T>::error(done.error()) : AsyncValue<T>::data(done.value());
    setAsync(before ? next.withPrevious(*before) : std::move(next));
  }
  void failWith(std::exception_ptr error) {
    const auto before = stateBefore();
    auto next = AsyncValue<T>::error(std::move(error));
    setAsync(before ? next.withPrevious(*before) : std::move(next));
  }
  void startLoading() {
    const auto before = stateBefore();
    setAsync(before ? AsyncValue<T>::loading().withPrevious(*before) : AsyncValue<T>::loading());
  }
  void onDisposed() override {
    if (pending_) {
      auto done = std::move(*pending_);
      pending_.reset();
      done.completeError(ProviderDisposedError("disposed before its load completed"));
    }
    TypedElement<AsyncValue<T>>::onDisposed();
  }
  // A build failure lands in the state as an error, not as a failed instance.
  void storeError(std::exception_ptr error) override { failWith(std::move(error)); }

  std::uint64_t generation_ = 0;

 private:
  void startNewLoad() {
    current_ = async::Future<T>();
    ++loadVersion_;
  }

  std::optional<async::Completer<T>> pending_;
  async::Future<T> current_;
  std::uint64_t loadVersion_ = 0;
};

template <class N>
class AsyncNotifierElement;

template <class N>
struct AsyncNotifierDef final : ProviderDefBase {
  std::function<std::shared_ptr<N>(const ArgBase*)> make;

  std::shared_ptr<ElementBase> createElement(ProviderContainer& container, const Key& key,
                                             std::shared_ptr<const ProviderDefBase> source) const override {
    return std::make_shared<AsyncNotifierElement<N>>(container, key,
                                                     std::static_pointer_cast<const AsyncNotifierDef>(source));
  }
};

template <class N>
class AsyncNotifierElement final : public AsyncElement<typename N::ValueType> {
  using T = typename N::ValueType;

 public:
  AsyncNotifierElement(ProviderContainer& container, Key key, std::shared_ptr<const AsyncNotifierDef<N>> source)
      : AsyncElement<T>(container, std::move(key)), notifier_(source->make(this->key().arg.get())) {
    if (!notifier_) throw std::logic_error("a notifier factory returned no notifier");
    NotifierAttach::attach(*notifier_, this);
  }
  const std::shared_ptr<N>& notifier() const { return notifier_; }

 protected:
  void performBuild() override {
    const auto generation = ++this->generation_;
    // So that state() answers loading while the first build runs.
    this->presetSilently(AsyncValue<T>::loading());
    async::Future<T> load = notifier_->build();
    this->endBuild();
    if (!load.valid()) throw std::logic_error("an asynchronous build returned no future");
    if (load.isReady()) {
      this->settleWith(load);
      return;
    }
    this->startLoading();
    std::weak_ptr<ElementBase> weak = this->weak_from_this();
    load.onComplete([weak, generation](const async::Future<T>& done) {
      auto element = std::static_pointer_cast<AsyncNotifierElement>(weak.lock());
      // A build that a newer one overtook, or whose provider went, leaves no trace.
      if (!element || element->isDisposed() || element->generation_ != generation) return;
      element->settleWith(done);
    });
  }
  void onDisposed() override {
    NotifierAttach::attach(*notifier_, nullptr);
    AsyncElement<T>::onDisposed();
  }

 private:
  std::shared_ptr<N> notifier_;
};

template <class T>
class StreamElement;

template <class T>
struct StreamDef final : ProviderDefBase {
  std::function<async::Stream<T>(Ref&, const ArgBase*)> body;

  std::shared_ptr<ElementBase> createElement(ProviderContainer& container, const Key& key,
                                             std::shared_ptr<const ProviderDefBase> source) const override {
    return std::make_shared<StreamElement<T>>(container, key, std::static_pointer_cast<const StreamDef>(source));
  }
};

template <class T>
class StreamElement final : public AsyncElement<T> {
 public:
  StreamElement(ProviderContainer& container, Key key, std::shared_ptr<const StreamDef<T>> source)
      : AsyncElement<T>(container, std::move(key)), source_(std::move(source)) {}

 protected:
  void performBuild() override {
    const auto generation = ++this->generation_;
    subscription_.cancel();
    async::Stream<T> stream = source_->body(this->ref(), this->key().arg.get());
    this->endBuild();
    if (!stream.valid()) throw std::logic_error("a stream provider returned no stream");
    this->startLoading();
    std::weak_ptr<ElementBase> weak = this->weak_from_this();
    auto current = [weak, generation]() -> std::shared_ptr<StreamElement> {
      auto element = std::static_pointer_cast<StreamElement>(weak.lock());
      if (!element || element->isDisposed() || element->generation_ != generation) return nullptr;
      return element;
    };
    subscription_ = stream.listen(
        [current](const T& value) {
          if (auto element = current()) element->setAsync(AsyncValue<T>::data(value));
        },
        [current](std::exception_ptr error) {
          if (auto element = current()) element->failWith(std::move(error));
        });
  }
  void onDisposed() override {
    subscription_.cancel();
    AsyncElement<T>::onDisposed();
  }

 private:
  std::shared_ptr<const StreamDef<T>> source_;
  async::Subscription subscription_;
};

template <class Def>
std::shared_ptr<const Def> withAutoDispose(const std::shared_ptr<const Def>& def) {
  auto copy = std::make_shared<Def>(*def);
  copy->autoDispose = true;
  return copy;
}

// What both kinds of notifier provider build from: a definition whose make() gives the
// notifier, for an override and for one member of a family.
template <class Def, class N>
Override notifierOverride(const Key& key, const Def& current, std::function<std::shared_ptr<N>()> make) {
  auto replacement = std::make_shared<Def>();
  replacement->autoDispose = current.autoDispose;
  replacement->make = [make = std::move(make)](const ArgBase*) { return make(); };
  return Override{key, false, std::move(replacement)};
}

template <class Def, class N, class Arg, class F>
std::shared_ptr<const Def> notifierFamilyDef(F make, bool autoDispose) {
  auto def = std::make_shared<Def>();
  def->autoDispose = autoDispose;
  def->make = [make = std::move(make)](const ArgBase* arg) mutable { return std::shared_ptr<N>(make(argOf<Arg>(arg))); };
  return def;
}

}  // namespace detail

// ---- descriptors ----

// What every provider descriptor whose instance holds an S offers. key(), get(),
// changeCheck() and addListener() are the container's way in.
template <class S>
class Listenable {
 public:
  using Value = S;

  const detail::Key& key() const { return key_; }
  S get(detail::ElementBase& element) const { return typed(element).value(); }
  std::function<bool()> changeCheck(detail::ElementBase& element) const {
    const auto seen = element.version();
    return [&element, seen] { return element.version() != seen; };
  }
  std::shared_ptr<async::detail::SubscriptionControl> addListener(detail::ElementBase& element,
                                                                  detail::ChangeCallback<S> onChange,
                                                                  detail::ErrorCallback onError,
                                                                  bool fireImmediately) const {
    return typed(element).addListener(std::move(onChange), std::move(onError), fireImmediately);
  }

  // A view of one part of the state: watchers and listeners hear only of changes of that
  // part (compared with operator==).
  template <class F>
  auto select(F selector) const {
    using R = std::decay_t<std::invoke_result_t<F&, const S&>>;
    return Selected<S, R>(key_, std::function<R(const S&)>(std::move(selector)));
  }

 protected:
  explicit Listenable(detail::Key key) : key_(std::move(key)) {}
  static detail::TypedElement<S>& typed(detail::ElementBase& element) {
    return static_cast<detail::TypedElement<S>&>(element);
  }

  detail::Key key_;
};

template <class S, class R>
class Selected {
 public:
  using Value = R;

  Selected(detail::Key key, std::function<R(const S&)> selector)
      : key_(std::move(key)), selector_(std::move(selector)) {}

  const detail::Key& key() const { return key_; }
  R get(detail::ElementBase& element) const { return selector_(typed(element).value()); }
  std::function<bool()> changeCheck(detail::ElementBase& element) const {
    auto& t = typed(element);
    const auto version = t.version();
    auto seen = std::make_shared<const Snapshot>(capture(t, selector_));
    return [&t, version, seen, selector = selector_] {
      if (t.version() == version) return false;
      const Snapshot now = capture(t, selector);
      if (now.error || seen->error) return !(now.error == seen->error && !now.value && !seen->value);
      if (!now.value || !seen->value) return now.value.has_value() != seen->value.has_value();
      return !detail::sameValue(*now.value, *seen->value);
    };
  }
  std::shared_ptr<async::detail::SubscriptionControl> addListener(detail::ElementBase& element,
                                                                  detail::ChangeCallback<R> onChange,
                                                                  detail::ErrorCallback onError,
                                                                  bool fireImmediately) const {
    auto& t = typed(element);
    auto last = std::make_shared<std::optional<R>>();
    if (t.valuePointer() && !t.error()) {
      try {
        *last = selector_(*t.valuePointer());
      } catch (...) {
        // The selection fails on the current state; the first change will tell.
      }
    }
    auto callback = std::make_shared<detail::ChangeCallback<R>>(std::move(onChange));
    auto wrapped = [selector = selector_, last, callback](const S*, const S& next) {
      R selected = selector(next);
      if (*last && detail::sameValue(**last, selected)) return;
      std::optional<R> previous = std::move(*last);
      *last = selected;
      (*callback)(previous ? &*previous : nullptr, selected);
    };
    auto control = t.addListener(std::move(wrapped), onError, false);
    if (fireImmediately) {
      if (t.error()) {
        if (onError) {
          deliver([&] { onError(t.error()); });
        } else {
          async::reportUncaughtError(t.error());
        }
      } else if (*last) {
        const R current = **last;
        deliver([&] { (*callback)(nullptr, current); });
      }
    }
    return control;
  }

 private:
  struct Snapshot {
    std::optional<R> value;
    std::exception_ptr error;
  };
  static Snapshot capture(const detail::TypedElement<S>& t, const std::function<R(const S&)>& selector) {
    Snapshot s;
    if (t.error()) {
      s.error = t.error();
    } else if (t.valuePointer()) {
      try {
        s.value = selector(*t.valuePointer());
      } catch (...) {
        s.error = std::current_exception();
      }
    }
    return s;
  }
  static detail::TypedElement<S>& typed(detail::ElementBase& element) {
    return static_cast<detail::TypedElement<S>&>(element);
  }
  template <class Call>
  static void deliver(Call&& call) {
    try {
      call();
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
    }
  }

  detail::Key key_;
  std::function<R(const S&)> selector_;
};

// `provider.notifier()`: the notifier object itself. Watching it does not rebuild on state
// changes (the object stays the same for the instance's life).
template <class N, class Element>
class NotifierAccess {
 public:
  using Value = std::shared_ptr<N>;

  explicit NotifierAccess(detail::Key key) : key_(std::move(key)) {}
  const detail::Key& key() const { return key_; }
  Value get(detail::ElementBase& element) const { return static_cast<Element&>(element).notifier(); }
  std::function<bool()> changeCheck(detail::ElementBase&) const {
    return [] { return false; };
  }

 private:
  detail::Key key_;
};

// `provider.future()`: the future of the current load of an asynchronous provider. Watching it
// rebuilds only when a new load starts, so `co_await ref.watch(p.future())` in a build waits
// for the value and is rebuilt when p reloads.
template <class T>
class FutureAccess {
 public:
  using Value = async::Future<T>;

  explicit FutureAccess(detail::Key key) : key_(std::move(key)) {}
  const detail::Key& key() const { return key_; }
  Value get(detail::ElementBase& element) const { return typed(element).future(); }
  std::function<bool()> changeCheck(detail::ElementBase& element) const {
    auto& t = typed(element);
    const auto seen = t.loadVersion();
    return [&t, seen] { return t.loadVersion() != seen; };
  }

 private:
  static detail::AsyncElement<T>& typed(detail::ElementBase& element) {
    return static_cast<detail::AsyncElement<T>&>(element);
  }
  detail::Key key_;
};

// A failure text for a provider that only the start-up can supply.
struct MustOverride {
  std::string message;
};
inline MustOverride mustOverride(std::string message) { return MustOverride{std::move(message)}; }

// A value or a service.
template <class T>
class Provider : public Listenable<T> {
 public:
  using Def = detail::ValueDef<T>;

  explicit Provider(std::shared_ptr<const Def> def, std::shared_ptr<const detail::ArgBase> arg = nullptr)
      : Listenable<T>(detail::Key{std::move(def), std::move(arg)}) {}

  // The instance goes when nothing uses it (a microtask after its last listener left).
  Provider autoDispose() const { return Provider(detail::withAutoDispose(def())); }

  Override overrideWithValue(T value) const {
    return overrideWith([value = std::move(value)](Ref&) { return value; });
  }
  Override overrideWith(std::function<T(Ref&)> body) const {
    auto replacement = std::make_shared<Def>();
    replacement->autoDispose = def()->autoDispose;
    replacement->body = [body = std::move(body)](Ref& ref, const detail::ArgBase*) { return body(ref); };
    return Override{this->key_, false, std::move(replacement)};
  }

  template <class Arg, class F>
  static std::shared_ptr<const Def> familyDef(F body, bool autoDispose) {
    auto def = std::make_shared<Def>();
    def->autoDispose = autoDispose;
    def->body = [body = std::move(body)](Ref& ref, const detail::ArgBase* arg) mutable {
      return body(ref, detail::argOf<Arg>(arg));
    };
    return def;
  }

 private:
  std::shared_ptr<const Def> def() const { return std::static_pointer_cast<const Def>(this->key_.def); }
};

// The state of a Notifier N (a class derived from Notifier<S>).
template <class N>
class NotifierProvider : public Listenable<typename N::StateType> {
 public:
  using Def = detail::NotifierDef<N>;
  using State = typename N::StateType;

  explicit NotifierProvider(std::shared_ptr<const Def> def, std::shared_ptr<const detail::ArgBase> arg = nullptr)
      : Listenable<State>(detail::Key{std::move(def), std::move(arg)}) {}

  NotifierAccess<N, detail::NotifierElement<N>> notifier() const {
    return NotifierAccess<N, detail::NotifierElement<N>>(this->key_);
  }
  NotifierProvider autoDispose() const { return NotifierProvider(detail::withAutoDispose(def())); }

  // Builds with another notifier (a subclass of N, say) in this container.
  Override overrideWith(std::function<std::shared_ptr<N>()> make) const {
    return detail::notifierOverride<Def, N>(this->key_, *def(), std::move(make));
  }

  template <class Arg, class F>
  static std::shared_ptr<const Def> familyDef(F make, bool autoDispose) {
    return detail::notifierFamilyDef<Def, N, Arg>(std::move(make), autoDispose);
  }

 private:
  std::shared_ptr<const Def> def() const { return std::static_pointer_cast<const Def>(this->key_.def); }
};

// The AsyncValue of an AsyncNotifier N (a class derived from AsyncNotifier<T>).
template <class N>
class AsyncNotifierProvider : public Listenable<AsyncValue<typename N::ValueType>> {
 public:
  using Def = detail::AsyncNotifierDef<N>;
  using T = typename N::ValueType;

  explicit AsyncNotifierProvider(std::shared_ptr<const Def> def, std::shared_ptr<const detail::ArgBase> arg = nullptr)
      : Listenable<AsyncValue<T>>(detail::Key{std::move(def), std::move(arg)}) {}

  NotifierAccess<N, detail::AsyncNotifierElement<N>> notifier() const {
    return NotifierAccess<N, detail::AsyncNotifierElement<N>>(this->key_);
  }
  FutureAccess<T> future() const { return FutureAccess<T>(this->key_); }
  AsyncNotifierProvider autoDispose() const { return AsyncNotifierProvider(detail::withAutoDispose(def())); }

  Override overrideWith(std::function<std::shared_ptr<N>()> make) const {
    return detail::notifierOverride<Def, N>(this->key_, *def(), std::move(make));
  }

  template <class Arg, class F>
  static std::shared_ptr<const Def> familyDef(F make, bool autoDispose) {
    return detail::notifierFamilyDef<Def, N, Arg>(std::move(make), autoDispose);
  }

 private:
  std::shared_ptr<const Def> def() const { return std::static_pointer_cast<const Def>(this->key_.def); }
};

// The latest event of a stream as an AsyncValue: loading until the first value, then data;
// an error event gives error (keeping the last value). A rebuild listens to a new stream.
template <class T>
class StreamProvider : public Listenable<AsyncValue<T>> {
 public:
  using Def = detail::StreamDef<T>;

  explicit StreamProvider(std::shared_ptr<const Def> def, std::shared_ptr<const detail::ArgBase> arg = nullptr)
      : Listenable<AsyncValue<T>>(detail::Key{std::move(def), std::move(arg)}) {}

  FutureAccess<T> future() const { return FutureAccess<T>(this->key_); }
  StreamProvider autoDispose() const { return StreamProvider(detail::withAutoDispose(def())); }

  Override overrideWith(std::function<async::Stream<T>(Ref&)> body) const {
    auto replacement = std::make_shared<Def>();
    replacement->autoDispose = def()->autoDispose;
    replacement->body = [body = std::move(body)](Ref& ref, const detail::ArgBase*) { return body(ref); };
    return Override{this->key_, false, std::move(replacement)};
  }

  template <class Arg, class F>
  static std::shared_ptr<const Def> familyDef(F body, bool autoDispose) {
    auto def = std::make_shared<Def>();
    def->autoDispose = autoDispose;
    def->body = [body = std::move(body)](Ref& ref, const detail::ArgBase* arg) mutable {
      return body(ref, detail::argOf<Arg>(arg));
    };
    return def;
  }

 private:
  std::shared_ptr<const Def> def() const { return std::static_pointer_cast<const Def>(this->key_.def); }
};

// One provider per argument: family(arg) is the member for arg, made at its first use and
// kept apart from every other member. Arg needs operator== and std::hash.
template <class P, class Arg>
class Family {
 public:
  using Def = typename P::Def;

  explicit Family(std::shared_ptr<const Def> def) : def_(std::move(def)) {}

  P operator()(Arg arg) const { return P(def_, std::make_shared<detail::ArgHolder<Arg>>(std::move(arg))); }
  Family autoDispose() const { return Family(detail::withAutoDispose(def_)); }
  // Every member built with another body: the same kind of function the family was made with.
  template <class F>
  Override overrideWith(F body) const {
    return Override{detail::Key{def_, nullptr}, true, P::template familyDef<Arg>(std::move(body), def_->autoDispose)};
  }
  const std::shared_ptr<const Def>& def() const { return def_; }

 private:
  std::shared_ptr<const Def> def_;
};

// ---- making descriptors ----

// provider([](Ref& ref) { return value; })
template <class F>
auto provider(F body) {
  using T = std::decay_t<std::invoke_result_t<F&, Ref&>>;
  auto def = std::make_shared<detail::ValueDef<T>>();
  def->body = [body = std::move(body)](Ref& ref, const detail::ArgBase*) mutable { return body(ref); };
  return Provider<T>(std::move(def));
}

// A provider that every real container overrides; reading it without an override fails with
// MissingOverrideError carrying `failure.message`.
template <class T>
Provider<T> provider(MustOverride failure) {
  auto def = std::make_shared<detail::ValueDef<T>>();
  def->body = [message = std::move(failure.message)](Ref&, const detail::ArgBase*) -> T {
    throw MissingOverrideError(message);
  };
  return Provider<T>(std::move(def));
}

// notifierProvider<CounterNotifier>() for a default-constructible notifier, or with a
// factory returning std::shared_ptr<N>.
template <class N>
NotifierProvider<N> notifierProvider() {
  auto def = std::make_shared<detail::NotifierDef<N>>();
  def->make = [](const detail::ArgBase*) { return std::make_shared<N>(); };
  return NotifierProvider<N>(std::move(def));
}
template <class N, class F>
NotifierProvider<N> notifierProvider(F make) {
  auto def = std::make_shared<detail::NotifierDef<N>>();
  def->make = [make = std::move(make)](const detail::ArgBase*) mutable { return std::shared_ptr<N>(make()); };
  return NotifierProvider<N>(std::move(def));
}

// A plain state with a public setter: stateProvider([](Ref&) { return 0; }).
template <class F>
auto stateProvider(F initial) {
  using T = std::decay_t<std::invoke_result_t<F&, Ref&>>;
  return notifierProvider<StateController<T>>(
      [initial = std::move(initial)]() { return std::make_shared<StateController<T>>(initial); });
}

template <class N>
AsyncNotifierProvider<N> asyncNotifierProvider() {
  auto def = std::make_shared<detail::AsyncNotifierDef<N>>();
  def->make = [](const detail::ArgBase*) { return std::make_shared<N>(); };
  return AsyncNotifierProvider<N>(std::move(def));
}
template <class N, class F>
AsyncNotifierProvider<N> asyncNotifierProvider(F make) {
  auto def = std::make_shared<detail::AsyncNotifierDef<N>>();
  def->make = [make = std::move(make)](const detail::ArgBase*) mutable { return std::shared_ptr<N>(make()); };
  return AsyncNotifierProvider<N>(std::move(def));
}

namespace detail {
template <class S>
struct StreamValue;
template <class T>
struct StreamValue<async::Stream<T>> {
  using Type = T;
};
}  // namespace detail

// streamProvider([](Ref& ref) { return someStream; })
template <class F>
auto streamProvider(F body) {
  using T = typename detail::StreamValue<std::decay_t<std::invoke_result_t<F&, Ref&>>>::Type;
  auto def = std::make_shared<detail::StreamDef<T>>();
  def->body = [body = std::move(body)](Ref& ref, const detail::ArgBase*) mutable { return body(ref); };
  return StreamProvider<T>(std::move(def));
}

// providerFamily<Arg>([](Ref& ref, const Arg& arg) { return value; })
template <class Arg, class F>
auto providerFamily(F body) {
  using T = std::decay_t<std::invoke_result_t<F&, Ref&, const Arg&>>;
  return Family<Provider<T>, Arg>(Provider<T>::template familyDef<Arg>(std::move(body), false));
}

// notifierFamily<N, Arg>(): each member's notifier is N(arg).
template <class N, class Arg>
auto notifierFamily() {
  return Family<NotifierProvider<N>, Arg>(NotifierProvider<N>::template familyDef<Arg>(
      [](const Arg& arg) { return std::make_shared<N>(arg); }, false));
}

template <class N, class Arg>
auto asyncNotifierFamily() {
  return Family<AsyncNotifierProvider<N>, Arg>(AsyncNotifierProvider<N>::template familyDef<Arg>(
      [](const Arg& arg) { return std::make_shared<N>(arg); }, false));
}

template <class Arg, class F>
auto streamProviderFamily(F body) {
  using T = typename detail::StreamValue<std::decay_t<std::invoke_result_t<F&, Ref&, const Arg&>>>::Type;
  return Family<StreamProvider<T>, Arg>(StreamProvider<T>::template familyDef<Arg>(std::move(body), false));
}

// ---- AsyncNotifier ----

template <class T>
const detail::AsyncElement<T>& AsyncNotifier<T>::typed() const {
  auto* e = static_cast<const detail::AsyncElement<T>*>(element());
  if (e == nullptr) throw ProviderDisposedError("the notifier was disposed");
  return *e;
}

template <class T>
void AsyncNotifier<T>::setState(AsyncValue<T> next) {
  auto* e = static_cast<detail::AsyncElement<T>*>(element());
  if (e == nullptr) return;
  e->setAsync(std::move(next));
}

template <class T>
async::Future<T> AsyncNotifier<T>::future() const {
  return const_cast<detail::AsyncElement<T>&>(typed()).future();
}

}  // namespace qv::state
