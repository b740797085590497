#pragma once
// The service's moments (expiry times, renewal dates: milliseconds since the epoch, as it sends
// them) written for the user. Every screen that shows one goes through here: the service may
// send any integer, and a moment outside what a date can be (±8.64e15 ms around the epoch)
// reads "—" rather than failing the screen that holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/clock.h"

namespace qv {

// The farthest a moment may lie from the epoch either way and still be a date.
inline constexpr std::int64_t kServiceTimeLimitMs = 8'640'000'000'000'000;
// What stands where a moment cannot be dated.
inline constexpr std::string_view kUndatedServiceTime = "—";

bool isDatableServiceTime(std::int64_t epochMs);

// "d MMMM" when the local year is the current one, else "d MMMM y", in the locale's month names
// and grammatical case; "—" out of range. now defaults to the current clock.
std::string serviceDateText(std::int64_t epochMs, std::string_view locale,
                            std::optional<async::WallTime> now = std::nullopt);
// serviceDateText, ", " and the local "HH:mm"; "—" out of range.
std::string serviceDateTimeText(std::int64_t epochMs, std::string_view locale,
                                std::optional<async::WallTime> now = std::nullopt);

}  // namespace qv
