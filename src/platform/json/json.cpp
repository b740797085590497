/*
 * Outside text becomes a JSON value by one path here: a scan of its nesting depth, then the
 * library's parser, with the library's exceptions turned into JsonFormatError. The non-throwing
 * forms wrap that path and catch just that error. The two encoding forms differ in whether bad
 * UTF-8 is replaced or refused. The error constructors build the message texts, and two helpers
 * turn doubles into 64-bit integers and millisecond counts into UTC text.
 */
#include "platform/json/json.h"
#include "platform/text/civil_time.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace qv::json {

// The base is built before the members, so detail is still whole when it is formatted into what()
// and only then moved into detail_.
JsonReadError::JsonReadError(std::string_view typeName, std::string field, std::string detail)
    : std::runtime_error(fmt::format("{}: {}", typeName, detail)), field_(std::move(field)), detail_(std::move(detail)) {}

namespace {
std::string_view article(std::string_view word) {
  return word == "integer" || word == "array" || word == "object" ? "an" : "a";
}
}  // namespace

// field is copied, not moved, into the base: the same call also formats it, and the order in which
// arguments are evaluated is not fixed.
JsonTypeError::JsonTypeError(std::string field, std::string_view expected, std::string_view actual)
    : JsonReadError("JsonTypeError", field,
                    fmt::format("\"{}\" is {} {}, expected {} {}", field, article(actual), actual, article(expected),
                                expected)) {}

JsonRangeError::JsonRangeError(std::string field, std::string detail)
    : JsonReadError("JsonRangeError", field, fmt::format("\"{}\": {}", field, detail)) {}

JsonMissingError::JsonMissingError(std::string field)
    : JsonReadError("JsonMissingError", field, fmt::format("\"{}\" is missing", field)) {}

JsonFormatError::JsonFormatError(std::string detail) : JsonReadError("JsonFormatError", "", std::move(detail)) {}

namespace {

template <class J>
std::string_view typeNameOf(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::null: return "null";
    default: return "binary";
  }
}

// Depth of "[" / "{" outside strings; the text need not be valid JSON for this to be sound.
void checkDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // 256 open brackets pass and the 257th throws.
      if (++depth > kMaxDepth) throw JsonFormatError(fmt::format("nested deeper than {} levels", kMaxDepth));
    } else if (c == ']' || c == '}') {
      // A stray closer can take the count below zero, but the parser stops with an error at that
      // closer and never reaches what follows it.
      --depth;
    }
  }
}

template <class J>
J parseAs(std::string_view text) {
  checkDepth(text);
  try {
    return J::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    // This also covers a number too large for a double, which the library reports as out of range,
    // not as a parse error.
    throw JsonFormatError(e.what());
  }
}

template <class J>
std::optional<J> tryParseAs(std::string_view text) {
  try {
    return parseAs<J>(text);
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

template <class J>
std::optional<std::string> tryCompactOf(const J& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view typeName(const Json& value) { return typeNameOf(value); }
std::string_view typeName(const OrderedJson& value) { return typeNameOf(value); }

Json parse(std::string_view text) { return parseAs<Json>(text); }
OrderedJson parseOrdered(std::string_view text) { return parseAs<OrderedJson>(text); }
std::optional<Json> tryParse(std::string_view text) { return tryParseAs<Json>(text); }
std::optional<OrderedJson> tryParseOrdered(std::string_view text) { return tryParseAs<OrderedJson>(text); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::optional<std::string> tryCompact(const Json& value) { return tryCompactOf(value); }
std::optional<std::string> tryCompact(const OrderedJson& value) { return tryCompactOf(value); }

std::int64_t truncateToInt64(double value, std::string_view field) {
  // Must come first: NaN fails both comparisons below and would reach the cast, which is undefined
  // for it.
  if (!std::isfinite(value)) throw JsonRangeError(std::string(field), "not a finite number");
  const double cut = std::trunc(value);
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (cut >= 9223372036854775808.0 || cut < -9223372036854775808.0) {
    // The lower bound itself fits, so -2^63 is let through; the next double below it, 2048 less,
    // is refused.
    throw JsonRangeError(std::string(field), "number outside the 64-bit range");
  }
  return static_cast<std::int64_t>(cut);
}

}  // namespace qv::json

namespace qv {

// In milliseconds throughout: the wall clock's nanoseconds reach only the years 1678 to 2262, and
// records carry times (a "never" of 9999, a year 0001) beyond them.
std::string utcTimeText(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(ms)};
  // floor, not a truncating cast, so times before 1970 fall on the earlier day: -1 ms is
  // 1969-12-31 with 23:59:59.999 left over, not a negative time of day.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  if (!date.ok() || static_cast<int>(date.year()) < 0 || static_cast<int>(date.year()) > 9999) {
    // The text has room for four year digits; 253402300800000, the start of year 10000, comes back
    // as 253402300800000ms.
    return fmt::format("{}ms", ms);
  }
  const hh_mm_ss<milliseconds> clock{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

}  // namespace qv
