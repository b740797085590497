#pragma once
// How far the device's clock is from the service's, from the "date" header of the last dated
// answer. Process-wide; the diagnostics self-test reads it.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/async/clock.h"

namespace qv {

struct ServerClockReading {
  async::WallTime localTime;          // when the reading was taken
  std::chrono::microseconds offset;   // device UTC time minus the server's "date"
  bool operator==(const ServerClockReading&) const = default;
};

// The last reading; none before the first dated answer.
std::optional<ServerClockReading> serverClock();
void resetServerClockForTests();

// An HTTP date (IMF-fixdate, RFC 850 or asctime form) as a UTC time; none when it is not one.
std::optional<async::WallTime> parseHttpDate(std::string_view text);

// Replaces the reading when the header value is a readable HTTP date; anything else changes
// nothing.
void recordServerDate(std::optional<std::string_view> dateHeader, async::WallTime now);

}  // namespace qv
