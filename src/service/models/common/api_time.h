#pragma once
// The times of the service's records: ISO 8601 date-time texts, read into a point in time
// (a text without a zone designator is local time) and written back as UTC text that reads to
// the same point. Every record that carries a time reads and writes it through these.
//
//   readApiTime("2026-03-01T10:00:00Z")         -> 2026-03-01 10:00:00 UTC
//   readApiTime("2026-03-01T13:00:00+03:00")    -> the same point
//   readApiTime("2026-03-01T10:00:00")          -> 10:00 of the local zone
//   writeApiTime(t)                             -> "2026-03-01T10:00:00.000Z"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/json.h"

namespace qv {

// Microseconds: the finest step the service's texts carry.
using ApiTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The point an ISO 8601 text names: a date ("2026-03-01", also without the hyphens), optionally
// followed by "T" or a blank and a time (hours, minutes, seconds, a fraction after "." or ","),
// optionally followed by "Z" or an offset (+03, +0300, +03:00). None for any other text, or for
// a field out of its range (month 13, 24:01, February 30).
std::optional<ApiTime> parseIso8601(std::string_view text);

// The time as UTC text with milliseconds, and microseconds when there are any.
std::string writeApiTime(ApiTime time);

// Record readers. A present value that is not a text, or a text that is not a time, fails the
// read (json::JsonTypeError, or ApiTimeFormatError); absent or null is none / missing.
class ApiTimeFormatError : public json::JsonReadError {
 public:
  ApiTimeFormatError(std::string field, std::string_view text);
};

ApiTime requireApiTime(const nlohmann::json& object, std::string_view key);
std::optional<ApiTime> optApiTime(const nlohmann::json& object, std::string_view key);

// A time or none as a JSON value: the text, or null.
nlohmann::ordered_json apiTimeJson(const std::optional<ApiTime>& time);

}  // namespace qv
