#pragma once
// Lets test failures print data classes through their toString() instead of raw bytes.

#include <concepts>
#include <ostream>
#include <string>

namespace qv {

template <class T>
  requires requires(const T& value) {
    { value.toString() } -> std::convertible_to<std::string>;
  }
void PrintTo(const T& value, std::ostream* out) {
  *out << value.toString();
}

}  // namespace qv
