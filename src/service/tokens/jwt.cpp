/*
 * Decodes the middle part of a three-part token and derives from its "exp" whether the token
 * should be renewed; a token that cannot be decoded has no expiry and so is not due.
 */
#include "service/tokens/jwt.h"

#include <cmath>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace qv {

std::optional<nlohmann::json> decodeJwtPayload(std::string_view token) {
  const auto parts = text::split(token, '.');
  if (parts.size() != 3 || parts[1].empty()) return std::nullopt;
  const auto bytes = crypto::base64Decode(parts[1], crypto::Base64Alphabet::url, true);
  if (!bytes) return std::nullopt;
  const std::string decoded(bytes->begin(), bytes->end());
  if (!text::isValidUtf8(decoded)) return std::nullopt;
  auto payload = json::tryParse(decoded);
  if (!payload || !payload->is_object()) return std::nullopt;
  return payload;
}

std::optional<JwtTime> jwtExpiry(std::string_view token) {
  const auto payload = decodeJwtPayload(token);
  if (!payload) return std::nullopt;
  const auto exp = payload->find("exp");
  if (exp == payload->end() || !exp->is_number()) return std::nullopt;
  const double seconds = exp->get<double>();
  // Checked before the cast below: 8.64e12 s becomes 8.64e15 ms, well inside 64 bits, while
  // converting an infinite or far larger double to an integer would be undefined.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 8.64e12) return std::nullopt;
  return JwtTime(std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(seconds * 1000.0))));
}

bool isTokenDue(std::string_view token, async::WallTime now) {
  const auto expiry = jwtExpiry(token);
  if (!expiry) return false;
  // In microseconds: fine enough for the 30 s edge, wide enough for the largest expiry.
  using Micros = std::chrono::sys_time<std::chrono::microseconds>;
  const Micros left = std::chrono::time_point_cast<std::chrono::microseconds>(*expiry);
  // Exactly 30 s left is not yet due; 29.999999 s is. A past expiry gives a negative difference,
  // which is due as well.
  return left - std::chrono::floor<std::chrono::microseconds>(now) < std::chrono::seconds(30);
}

}  // namespace qv
