/*
 * Builds dot-joined three-part tokens: the header and the chosen payload are dumped as JSON, and
 * each part goes through the same unpadded base64url encoder. The third part is just the encoded
 * word "signature", so no key is needed and equal payloads give equal tokens.
 */
#include "support/fake_service/test_jwt.h"

namespace qv::test {

std::string base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and two give three, with the unused low bits zero and
  // no "=": "f" becomes "Zg" and "fo" becomes "Zm8".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string makeTestJwt(const nlohmann::json& payload) {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  return base64UrlEncode(header.dump()) + "." + base64UrlEncode(payload.dump()) + "." + base64UrlEncode("signature");
}

std::string makeTestJwtExpiringAt(std::int64_t expSeconds, std::string_view subject) {
  return makeTestJwt({{"sub", std::string(subject)}, {"exp", expSeconds}});
}

}  // namespace qv::test
