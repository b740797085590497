#pragma once
// What the client reads of its access token: the JWT payload and its expiry. The token's
// signature is the service's business; these only decide when to renew it.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/async/clock.h"

namespace qv {

// The payload object of a three-part token (base64url, "=" padding optional, UTF-8 JSON);
// none for any other shape or decoding failure.
std::optional<nlohmann::json> decodeJwtPayload(std::string_view token);

// Milliseconds: an "exp" as far out as 8.64e12 s does not fit the wall clock's nanoseconds.
using JwtTime = std::chrono::sys_time<std::chrono::milliseconds>;

// The payload's "exp" (seconds since the epoch) as a UTC time in whole milliseconds, when it
// is a finite number of at most 8.64e12 in magnitude; none otherwise.
std::optional<JwtTime> jwtExpiry(std::string_view token);

// True when the token's expiry is less than 30 s away (or past); false without an expiry.
bool isTokenDue(std::string_view token, async::WallTime now);

}  // namespace qv
