#pragma once
// Waiting for several futures at once.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/async/future.h"

namespace qv::async {

// Completes when every future has completed: with all values in the given order, or with the
// failure that came first once all have settled (no work is left running behind it).
template <class T>
Future<std::vector<T>> whenAll(std::vector<Future<T>> futures);
Future<void> whenAll(std::vector<Future<void>> futures);

// The variadic form for futures of values: whenAll(a, b) yields std::tuple<A, B>.
template <class... T>
  requires(sizeof...(T) >= 1 && (!std::is_void_v<T> && ...))
Future<std::tuple<T...>> whenAll(Future<T>... futures);

// ---- implementation ----

namespace detail {
template <class T>
struct AllState {
  Completer<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> out;
  std::vector<std::optional<std::conditional_t<std::is_void_v<T>, char, T>>> values;
  std::exception_ptr firstError;
  std::size_t remaining = 0;
};
}  // namespace detail

template <class T>
Future<std::vector<T>> whenAll(std::vector<Future<T>> futures) {
  auto all = std::make_shared<detail::AllState<T>>();
  auto result = all->out.future();
  all->remaining = futures.size();
  all->values.resize(futures.size());
  if (futures.empty()) {
    all->out.complete(std::vector<T>());
    return result;
  }
  for (std::size_t i = 0; i < futures.size(); ++i) {
    futures[i].onComplete([all, i](const Future<T>& done) {
      if (done.hasError()) {
        if (!all->firstError) all->firstError = done.error();
      } else {
        all->values[i].emplace(done.value());
      }
      if (--all->remaining > 0) return;
      if (all->firstError) {
        all->out.completeError(all->firstError);
        return;
      }
      std::vector<T> values;
      values.reserve(all->values.size());
      for (auto& v : all->values) values.push_back(std::move(*v));
      all->out.complete(std::move(values));
    });
  }
  return result;
}

namespace detail {
template <class... T>
Future<std::tuple<T...>> collectTuple(Future<void> all, Future<T>... futures) {
  co_await all;
  co_return std::tuple<T...>(futures.value()...);
}
}  // namespace detail

template <class... T>
  requires(sizeof...(T) >= 1 && (!std::is_void_v<T> && ...))
Future<std::tuple<T...>> whenAll(Future<T>... futures) {
  return detail::collectTuple<T...>(whenAll(std::vector<Future<void>>{futures.asVoid()...}), futures...);
}

}  // namespace qv::async
