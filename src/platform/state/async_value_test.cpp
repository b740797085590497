/*
 * Checks AsyncValue<int> on its own, without providers: first how withPrevious() carries an old
 * value into loading and error states, through a table that compares flags, display branch and
 * text, then what equality takes into account.
 */
#include "platform/state/async_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qv::state {
namespace {

using V = AsyncValue<int>;

// Names the branch when() took: a reload with a value comes out as data, while an error comes out
// as error even with a value at hand.
std::string shown(const V& v) {
  return v.when([](const int& x) { return "data " + std::to_string(x); },
                [](std::exception_ptr) { return std::string("error"); }, [] { return std::string("loading"); });
}

TEST(AsyncValue, CarriesThePreviousValueThroughLoadingAndError) {
  const auto failure = std::make_exception_ptr(std::runtime_error("boom"));
  struct Case {
    V value;
    bool loading, hasValue, hasError;
    std::string shown;
    std::string text;
  };
  const Case cases[] = {
      {V::loading(), true, false, false, "loading", "AsyncLoading(value: none)"},
      {V::data(1), false, true, false, "data 1", "AsyncData(value: 1)"},
      {V::error(failure), false, false, true, "error", "AsyncError(error: boom, value: none)"},
      {V::loading().withPrevious(V::data(4)), true, true, false, "data 4", "AsyncLoading(value: 4)"},
      {V::error(failure).withPrevious(V::data(4)), false, true, true, "error", "AsyncError(error: boom, value: 4)"},
      // A previous value survives a chain: reload, then failure.
      {V::error(failure).withPrevious(V::loading().withPrevious(V::data(4))), false, true, true, "error",
       "AsyncError(error: boom, value: 4)"},
      {V::data(2).withPrevious(V::data(4)), false, true, false, "data 2", "AsyncData(value: 2)"},
      {V::loading().withPrevious(V::loading()), true, false, false, "loading", "AsyncLoading(value: none)"},
  };
  // The expected text doubles as the failure message, to tell which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.isLoading(), c.loading) << c.text;
    EXPECT_EQ(c.value.hasValue(), c.hasValue) << c.text;
    EXPECT_EQ(c.value.hasError(), c.hasError) << c.text;
    EXPECT_EQ(shown(c.value), c.shown) << c.text;
    EXPECT_EQ(c.value.toString(), c.text);
  }
  // value() looks at the kept value before the error, so the same failure yields 4 with a previous
  // value and throws without one.
  EXPECT_EQ(V::error(failure).withPrevious(V::data(4)).value(), 4);
  EXPECT_THROW(V::error(failure).value(), std::runtime_error);
  EXPECT_THROW(V::loading().value(), std::logic_error);
}

TEST(AsyncValue, EqualityComparesKindValueAndTheVeryError) {
  const auto failure = std::make_exception_ptr(std::runtime_error("boom"));
  EXPECT_EQ(V::data(1), V::data(1));
  EXPECT_NE(V::data(1), V::data(2));
  // Both hold 1, but their kinds differ.
  EXPECT_NE(V::data(1), V::loading().withPrevious(V::data(1)));
  EXPECT_EQ(V::loading(), V::loading());
  EXPECT_EQ(V::error(failure), V::error(failure));
  // Exception pointers compare by identity: a second exception of the same type and text is
  // another object.
  EXPECT_NE(V::error(failure), V::error(std::make_exception_ptr(std::runtime_error("boom"))));
}

}  // namespace
}  // namespace qv::state
