#pragma once
// Future<T> and Completer<T>: one eventual value or failure, shared by any number of awaiters.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/errors.h"
#include "platform/async/microtask.h"

namespace qv::async {

template <class T>
class Future;
template <class T>
class Completer;

namespace detail {
struct FutureAccess;

// What a completion wakes: a suspended coroutine or a callback; both run as microtasks.
struct Continuation {
  std::coroutine_handle<> handle;
  std::function<void()> fn;
};

// Continuation callbacks never own their state (that would be a cycle keeping an abandoned
// future alive forever); the microtask that runs them does, while it runs.
class StateBase : public std::enable_shared_from_this<StateBase> {
 public:
  StateBase() = default;
  StateBase(const StateBase&) = delete;
  StateBase& operator=(const StateBase&) = delete;
  // A failure that nobody awaited, inspected or detached is reported when the last holder
  // lets go, so an error is never lost silently.
  virtual ~StateBase();

  bool isReady() const { return status_ != Status::pending; }
  bool hasValue() const { return status_ == Status::value; }
  bool hasError() const { return status_ == Status::error; }
  const std::exception_ptr& error() const { return error_; }

  void markObserved() { observed_ = true; }
  void detach();
  void addWaiter(std::coroutine_handle<> handle);
  void addCallback(std::function<void()> fn);
  bool fail(std::exception_ptr error);
  void rethrowIfFailed() const {
    if (status_ == Status::error) std::rethrow_exception(error_);
  }
  void requireReady() const;

 protected:
  enum class Status : unsigned char { pending, value, error };
  void settle(Status status);

 private:
  Status status_ = Status::pending;
  bool observed_ = false;
  bool detached_ = false;
  std::exception_ptr error_;
  std::vector<Continuation> continuations_;
};

template <class T>
class State : public StateBase {
 public:
  std::shared_ptr<State> self() { return std::static_pointer_cast<State>(shared_from_this()); }
  template <class U>
  bool setValue(U&& value) {
    if (isReady()) return false;
    value_.emplace(std::forward<U>(value));
    settle(Status::value);
    return true;
  }
  const T& get() {
    markObserved();
    requireReady();
    rethrowIfFailed();
    return *value_;
  }
  // Moves the value out when nobody else can ever see it.
  T take(bool sole) {
    markObserved();
    requireReady();
    rethrowIfFailed();
    if constexpr (std::is_copy_constructible_v<T>) {
      if (!sole) return *value_;
      return std::move(*value_);
    } else {
      if (!sole) throw std::logic_error("a move-only result is still shared, so it cannot be moved out");
      return std::move(*value_);
    }
  }

 private:
  std::optional<T> value_;
};

template <>
class State<void> : public StateBase {
 public:
  std::shared_ptr<State> self() { return std::static_pointer_cast<State>(shared_from_this()); }
  bool setValue() {
    if (isReady()) return false;
    settle(Status::value);
    return true;
  }
  void get() {
    markObserved();
    requireReady();
    rethrowIfFailed();
  }
  void take(bool) { get(); }
};

template <class T>
struct FutureAwaiter {
  std::shared_ptr<State<T>> state;
  bool await_ready() const noexcept { return state->isReady(); }
  void await_suspend(std::coroutine_handle<> handle) { state->addWaiter(handle); }
  T await_resume() {
    const bool sole = state.use_count() == 1;
    return state->take(sole);
  }
};

template <class T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();
  Future<T> get_return_object();
  // Eager: the body runs synchronously up to its first suspension.
  std::suspend_never initial_suspend() noexcept { return {}; }
  // The frame frees itself on completion; the result lives on in the shared state.
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { state->fail(std::current_exception()); }
};

template <class T>
struct Promise : PromiseBase<T> {
  template <class U = T>
  void return_value(U&& value) {
    this->state->setValue(T(std::forward<U>(value)));
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  void return_void() { state->setValue(); }
};

template <class T>
struct IsFuture : std::false_type {};
template <class T>
struct IsFuture<Future<T>> : std::true_type {
  using Value = T;
};

template <class T, class F>
struct ThenFnResult {
  using Type = std::invoke_result_t<F&, const T&>;
};
template <class F>
struct ThenFnResult<void, F> {
  using Type = std::invoke_result_t<F&>;
};

template <class R>
struct ThenResult {
  using Type = R;
};
template <class R>
struct ThenResult<Future<R>> {
  using Type = R;
};

}  // namespace detail

// An eventual value (or failure) on the main loop.
//
// - Produced by a coroutine returning Future<T> (it runs synchronously to its first suspension)
//   or by a Completer<T>.
// - Shared: copies refer to one result; any number of coroutines may co_await it.
// - co_await on a completed future continues inline; otherwise the coroutine is resumed as a
//   microtask once the result is in, in the order the awaiters arrived.
// - co_await yields a copy of the value (moved out when nobody else holds the future, so
//   move-only values work for a single awaiter) or rethrows the failure.
// - A failure that nobody awaits, inspects or detaches is reported to the uncaught-error
//   handler when the last copy goes away; detach() reports it as soon as it happens.
template <class T>
class [[nodiscard]] Future {
 public:
  using promise_type = detail::Promise<T>;
  using ValueType = T;

  // No result at all; only valid() and assignment make sense on it.
  Future() = default;
  explicit Future(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool isReady() const { return state().isReady(); }
  bool hasValue() const { return state().hasValue(); }
  bool hasError() const { return state().hasError(); }

  // The value of a completed future; rethrows its failure; std::logic_error while pending.
  decltype(auto) value() const { return state().get(); }
  // The failure of a completed future, or null.
  std::exception_ptr error() const {
    state().markObserved();
    return state().error();
  }

  // Runs fn(value) (fn() for Future<void>) as a microtask after success; fn may return a
  // plain value or a Future. A failure, of this future or of fn, fails the returned future.
  template <class F>
  auto then(F fn) const;
  // Runs fn(std::exception_ptr) after a failure, whose result (a T, or a Future<T>) takes
  // the failure's place; a success passes through.
  template <class F>
  Future<T> catchError(F fn) const;
  // Runs fn(const Future<T>&) as a microtask once the future is complete, either way. A
  // throw from fn goes to the uncaught-error handler.
  template <class F>
  void onComplete(F fn) const;
  // The same completion without the value.
  Future<void> asVoid() const;

  // Nobody will await this future: a failure goes to the uncaught-error handler.
  void detach() const { state().detach(); }

  detail::FutureAwaiter<T> operator co_await() const& { return {state_ptr()}; }
  detail::FutureAwaiter<T> operator co_await() && {
    (void)state();
    return {std::move(state_)};
  }

 private:
  friend struct detail::FutureAccess;
  detail::State<T>& state() const {
    if (!state_) throw std::logic_error("use of an empty Future");
    return *state_;
  }
  std::shared_ptr<detail::State<T>> state_ptr() const {
    (void)state();
    return state_;
  }
  std::shared_ptr<detail::State<T>> state_;
};

// The producer side of a Future. Copies share one result. Main thread only.
// complete()/completeError() return false when the future was already complete (the first
// completion wins). When the last copy goes away uncompleted, the future fails with
// BrokenPromiseError, so no awaiter waits forever.
template <class T>
class Completer {
 public:
  Completer() : core_(std::make_shared<Core>()) {}

  Future<T> future() const { return Future<T>(core_->state); }
  bool isCompleted() const { return core_->state->isReady(); }

  template <class U = T>
    requires(!std::is_void_v<T>)
  bool complete(U&& value) const {
    return core_->state->setValue(T(std::forward<U>(value)));
  }
  bool complete() const
    requires std::is_void_v<T>
  {
    return core_->state->setValue();
  }
  bool completeError(std::exception_ptr error) const { return core_->state->fail(std::move(error)); }
  template <class E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  bool completeError(E&& error) const {
    return completeError(std::make_exception_ptr(std::forward<E>(error)));
  }
  // Completes with the outcome of `source` once it is complete.
  void completeFrom(const Future<T>& source) const;

 private:
  struct Core {
    std::shared_ptr<detail::State<T>> state = std::make_shared<detail::State<T>>();
    ~Core();
  };
  std::shared_ptr<Core> core_;
};

// A future that is already complete.
template <class T>
Future<std::decay_t<T>> makeReady(T&& value) {
  auto state = std::make_shared<detail::State<std::decay_t<T>>>();
  state->setValue(std::forward<T>(value));
  return Future<std::decay_t<T>>(std::move(state));
}
Future<void> makeReady();

template <class T>
Future<T> makeFailed(std::exception_ptr error) {
  auto state = std::make_shared<detail::State<T>>();
  state->fail(std::move(error));
  return Future<T>(std::move(state));
}
template <class T, class E>
  requires std::is_base_of_v<std::exception, std::decay_t<E>>
Future<T> makeFailed(E&& error) {
  return makeFailed<T>(std::make_exception_ptr(std::forward<E>(error)));
}

// ---- implementation ----

namespace detail {

// For the helpers of this layer: reaching a future's state without counting as observing it.
struct FutureAccess {
  template <class T>
  static const std::shared_ptr<State<T>>& state(const Future<T>& f) {
    (void)f.state();
    return f.state_;
  }
  // Runs fn as a microtask once `f` is complete, leaving an unobserved failure to be reported.
  template <class T>
  static void whenSettled(const Future<T>& f, std::function<void()> fn) {
    state(f)->addCallback(std::move(fn));
  }
};

template <class T>
Future<T> PromiseBase<T>::get_return_object() {
  return Future<T>(state);
}

// Calls fn with the value of a completed state and feeds its result into `out`.
template <class T, class R, class F>
void runThen(State<T>& source, const Completer<R>& out, F& fn) {
  using FnResult = typename ThenFnResult<T, F>::Type;
  try {
    if constexpr (std::is_void_v<T>) {
      source.get();
      if constexpr (IsFuture<FnResult>::value) {
        out.completeFrom(fn());
      } else if constexpr (std::is_void_v<FnResult>) {
        fn();
        out.complete();
      } else {
        out.complete(fn());
      }
    } else {
      const T& value = source.get();
      if constexpr (IsFuture<FnResult>::value) {
        out.completeFrom(fn(value));
      } else if constexpr (std::is_void_v<FnResult>) {
        fn(value);
        out.complete();
      } else {
        out.complete(fn(value));
      }
    }
  } catch (...) {
    out.completeError(std::current_exception());
  }
}

}  // namespace detail

template <class T>
template <class F>
auto Future<T>::then(F fn) const {
  using FnResult = typename detail::ThenFnResult<T, F>::Type;
  using R = typename detail::ThenResult<FnResult>::Type;
  Completer<R> out;
  auto source = state_ptr();
  source->markObserved();
  source->addCallback([source = source.get(), out, fn = std::move(fn)]() mutable {
    detail::runThen<T, R>(*source, out, fn);
  });
  return out.future();
}

template <class T>
template <class F>
Future<T> Future<T>::catchError(F fn) const {
  Completer<T> out;
  auto source = state_ptr();
  source->markObserved();
  source->addCallback([source = source.get(), out, fn = std::move(fn)]() mutable {
    if (!source->hasError()) {
      out.completeFrom(Future<T>(source->self()));
      return;
    }
    try {
      using FnResult = std::invoke_result_t<F&, std::exception_ptr>;
      if constexpr (detail::IsFuture<FnResult>::value) {
        out.completeFrom(fn(source->error()));
      } else if constexpr (std::is_void_v<FnResult>) {
        fn(source->error());
        out.complete();
      } else {
        out.complete(fn(source->error()));
      }
    } catch (...) {
      out.completeError(std::current_exception());
    }
  });
  return out.future();
}

template <class T>
template <class F>
void Future<T>::onComplete(F fn) const {
  auto source = state_ptr();
  source->markObserved();
  source->addCallback([source = source.get(), fn = std::move(fn)]() mutable {
    try {
      fn(Future<T>(source->self()));
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
  });
}

template <class T>
Future<void> Future<T>::asVoid() const {
  if constexpr (std::is_void_v<T>) {
    return *this;
  } else {
    return then([](const T&) {});
  }
}

template <class T>
void Completer<T>::completeFrom(const Future<T>& source) const {
  if (source.isReady() && source.hasValue()) {
    if constexpr (std::is_void_v<T>) {
      complete();
    } else {
      complete(source.value());
    }
    return;
  }
  source.onComplete([out = *this](const Future<T>& done) {
    if (done.hasError()) {
      out.completeError(done.error());
    } else if constexpr (std::is_void_v<T>) {
      out.complete();
    } else {
      out.complete(done.value());
    }
  });
}

template <class T>
Completer<T>::Core::~Core() {
  // Nobody holds the future: nobody can ever observe a failure, so none is made.
  if (state->isReady() || state.use_count() == 1) return;
  state->fail(std::make_exception_ptr(BrokenPromiseError("the completer was dropped")));
}

}  // namespace qv::async
