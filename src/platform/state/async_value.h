#pragma once
// AsyncValue<T>: the state of an asynchronous provider: loading, data or error. A reload keeps
// the value it had (loading with a previous value), and so does an error after one, so that a
// screen can keep showing what it had while it refreshes or after a refresh failed.

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace qv::state {

namespace detail {

// A value type that says every new value is a publication, equal fields or not.
template <class T>
concept PublishesEveryValue = requires { typename T::PublishesEveryValue; };

template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (PublishesEveryValue<T>) {
    return false;
  } else if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;  // without a comparison every new value counts as a change
  }
}

template <class T>
concept HasToString = requires(const T& v) {
  { v.toString() } -> std::convertible_to<std::string>;
};

template <class T>
std::string describeValue(const T& value) {
  if constexpr (HasToString<T>) {
    return value.toString();
  } else if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", value);
  } else {
    return "<value>";
  }
}

// The text of an error for toString(): what() of a std::exception, else a placeholder.
std::string describeError(const std::exception_ptr& error);

}  // namespace detail

template <class T>
class AsyncValue {
 public:
  enum class Kind { loading, data, error };

  static AsyncValue loading() { return AsyncValue(Kind::loading, std::nullopt, nullptr); }
  static AsyncValue data(T value) { return AsyncValue(Kind::data, std::move(value), nullptr); }
  static AsyncValue error(std::exception_ptr error) { return AsyncValue(Kind::error, std::nullopt, std::move(error)); }
  template <class E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  static AsyncValue error(E&& e) {
    return error(std::make_exception_ptr(std::forward<E>(e)));
  }

  // This loading or error state carrying the value of `previous`, when it has one; data is
  // returned unchanged.
  AsyncValue withPrevious(const AsyncValue& previous) const {
    if (kind_ == Kind::data || !previous.value_) return *this;
    return AsyncValue(kind_, previous.value_, error_);
  }

  Kind kind() const { return kind_; }
  // A load is under way; hasValue() tells whether a previous value is still at hand.
  bool isLoading() const { return kind_ == Kind::loading; }
  bool hasData() const { return kind_ == Kind::data; }
  bool hasError() const { return kind_ == Kind::error; }
  // The data, or the value kept from before a reload or a failure.
  bool hasValue() const { return value_.has_value(); }
  bool isReloading() const { return kind_ == Kind::loading && value_.has_value(); }

  // The value when there is one; otherwise rethrows the error, or std::logic_error while
  // loading for the first time.
  const T& value() const {
    if (value_) return *value_;
    if (error_) std::rethrow_exception(error_);
    throw std::logic_error("AsyncValue has no value while loading");
  }
  const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
  const std::exception_ptr& error() const { return error_; }

  // Dispatch for display: an error shows as error; a load with a previous value shows that
  // value (a reload does not blank the screen); a first load shows as loading.
  template <class OnData, class OnError, class OnLoading>
  auto when(OnData onData, OnError onError, OnLoading onLoading) const {
    if (kind_ == Kind::error) return onError(error_);
    if (value_) return onData(*value_);
    return onLoading();
  }

  bool operator==(const AsyncValue& other) const {
    if (kind_ != other.kind_ || error_ != other.error_ || value_.has_value() != other.value_.has_value()) return false;
    return !value_ || detail::sameValue(*value_, *other.value_);
  }

  std::string toString() const {
    const std::string value = value_ ? detail::describeValue(*value_) : std::string("none");
    switch (kind_) {
      case Kind::loading:
        return fmt::format("AsyncLoading(value: {})", value);
      case Kind::data:
        return fmt::format("AsyncData(value: {})", value);
      case Kind::error:
        return fmt::format("AsyncError(error: {}, value: {})", detail::describeError(error_), value);
    }
    return {};
  }

 private:
  AsyncValue(Kind kind, std::optional<T> value, std::exception_ptr error)
      : kind_(kind), value_(std::move(value)), error_(std::move(error)) {}

  Kind kind_;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace qv::state
