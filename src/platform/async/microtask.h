#pragma once
// The microtask queue and the one path for failures nobody else handles.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace qv::async {

// Queues `fn` to run before the main loop handles its next event, after everything queued
// before it. Main thread only. A microtask that throws goes to the uncaught-error handler.
void scheduleMicrotask(std::function<void()> fn);

// Runs queued microtasks, including the ones they queue, until the queue is empty.
void drainMicrotasks();
std::size_t pendingMicrotaskCount();

using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;

// Replaces the handler of failures that nobody awaited (detached or dropped futures, timer
// callbacks, microtasks, guarded signal handlers); returns the previous one. An empty handler
// restores the default, which drops the error.
UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);
// Hands `error` to the handler; a handler that throws is ignored.
void reportUncaughtError(std::exception_ptr error) noexcept;

namespace detail {
void scheduleResume(std::coroutine_handle<> handle);

struct YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { scheduleResume(handle); }
  void await_resume() const noexcept {}
};

template <class R, class... A>
struct SignatureWrap {
  template <class Fn>
  static auto wrap(Fn fn) {
    return [fn = std::move(fn)](A... args) mutable -> R {
      try {
        return fn(std::forward<A>(args)...);
      } catch (...) {
        reportUncaughtError(std::current_exception());
        if constexpr (!std::is_void_v<R>) return R{};
      }
    };
  }
};
template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...) const> : SignatureWrap<R, A...> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...)> : SignatureWrap<R, A...> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...) const noexcept> : SignatureWrap<R, A...> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...) noexcept> : SignatureWrap<R, A...> {};
template <class R, class... A>
struct CallableTraits<R (*)(A...)> : SignatureWrap<R, A...> {};
template <class R, class... A>
struct CallableTraits<R (*)(A...) noexcept> : SignatureWrap<R, A...> {};

template <class F, class = void>
struct HasPlainCallOperator : std::false_type {};
template <class F>
struct HasPlainCallOperator<F, std::void_t<decltype(&F::operator())>> : std::true_type {};
}  // namespace detail

// `co_await yieldNow()` lets the microtasks queued so far run first and then continues, as a
// microtask itself ("in a later microtask").
inline detail::YieldAwaiter yieldNow() { return {}; }

// Wraps a signal handler or C callback so that no exception crosses a C frame: a throw goes to
// the uncaught-error handler and the wrapper returns a value-initialised result (false for a
// gboolean handler, so the event propagates). The wrapper keeps the handler's parameter types.
template <class F>
auto guarded(F fn) {
  if constexpr (std::is_pointer_v<F> || detail::HasPlainCallOperator<F>::value) {
    return detail::CallableTraits<F>::wrap(std::move(fn));
  } else {
    return [fn = std::move(fn)](auto&&... args) mutable {
      using R = std::invoke_result_t<F&, decltype(args)...>;
      try {
        return fn(std::forward<decltype(args)>(args)...);
      } catch (...) {
        reportUncaughtError(std::current_exception());
        if constexpr (!std::is_void_v<R>) return R{};
      }
    };
  }
}

}  // namespace qv::async
