#pragma once
// A field of copyWith whose value may be none: leaving it out keeps the old value, passing a
// value sets it, passing std::nullopt clears it. A plain std::optional could not tell "keep"
// from "clear".

#include <concepts>
#include <optional>
#include <utility>

namespace qv {

template <class T>
class OptionalPatch {
 public:
  OptionalPatch() = default;
  OptionalPatch(std::nullopt_t) : given_(true) {}
  OptionalPatch(std::optional<T> value) : given_(true), value_(std::move(value)) {}
  template <class U>
    requires std::constructible_from<T, U&&> && (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::optional<T>>) &&
             (!std::same_as<std::remove_cvref_t<U>, OptionalPatch>)
  OptionalPatch(U&& value) : given_(true), value_(T(std::forward<U>(value))) {}

  bool given() const { return given_; }
  // The new value when given, else the old one.
  std::optional<T> applyTo(const std::optional<T>& old) const { return given_ ? value_ : old; }

 private:
  bool given_ = false;
  std::optional<T> value_;
};

}  // namespace qv
