#pragma once
// Access tokens of the fake service: real three-part JWTs (header, payload, signature) whose
// payload the test chooses, as the client reads them. The signature is not a real one; the
// client never checks it.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::test {

// base64url without "=" padding.
std::string base64UrlEncode(std::string_view bytes);

std::string makeTestJwt(const nlohmann::json& payload);
// A token whose "exp" is the given second of the Unix epoch; `subject` tells tokens apart.
std::string makeTestJwtExpiringAt(std::int64_t expSeconds, std::string_view subject = "user-7");

}  // namespace qv::test
