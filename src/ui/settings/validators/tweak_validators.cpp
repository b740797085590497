/*
 * Decides whether a text entered for the core tweaks is usable. Texts with numbers go through
 * parseRangeText, and the packets, length and delay checks add their own lower bound and their own
 * answer to a blank text. Noise packets are judged by type, and addresses are left to
 * customDnsAddress.
 */
#include "ui/settings/validators/tweak_validators.h"

#include "core/config/values/cidr_prefix.h"
#include "platform/text/text.h"

#include <charconv>
#include <string>

namespace qv {

namespace {

constexpr std::int64_t kRangeLimit = 2147483648LL;  // 2^31

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Ten digits make at most 9999999999, which fits 64 bits, so from_chars cannot overflow and its
// result needs no check. Leading zeros count: "0000000001" is 1, but one more zero is refused.
std::optional<std::int64_t> rangeNumber(std::string_view digits) {
  if (!allDigits(digits) || digits.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (v >= kRangeLimit) return std::nullopt;
  return v;
}

// Checks both bounds because they may stand in either order: "1-0" fails a minimum of 1.
bool rangeAtLeast(std::string_view text, std::int64_t minimum) {
  auto range = parseRangeText(text);
  return range && range->first >= minimum && range->second >= minimum;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isBase64UrlChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

std::optional<RangeText> parseRangeText(std::string_view input) {
  const auto text = text::trim(input);
  // Splits at the first dash. "1-2-3" leaves "2-3" and "-5" leaves an empty left part, and neither
  // is all digits.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    auto n = rangeNumber(text);
    if (!n) return std::nullopt;
    return RangeText{*n, *n};
  }
  auto a = rangeNumber(text.substr(0, dash));
  auto b = rangeNumber(text.substr(dash + 1));
  if (!a || !b) return std::nullopt;
  return RangeText{*a, *b};
}

bool isValidFragmentPackets(std::string_view input) {
  const auto text = text::trim(input);
  if (text.empty() || text::equalsIgnoreAsciiCase(text, "tlshello")) return true;
  auto range = parseRangeText(text);
  // Looks at the first number only, so "1-0" passes and "0-3" does not.
  return range && range->first >= 1;
}

bool isValidLengthRange(std::string_view text) { return rangeAtLeast(text, 1); }

bool isValidDelayRange(std::string_view input) {
  const auto text = text::trim(input);
  return text.empty() || rangeAtLeast(text, 0);
}

bool isValidNoisePacket(NoiseType type, std::string_view input) {
  const auto packet = text::trim(input);
  switch (type) {
    case NoiseType::rand:
      return isValidLengthRange(packet);
    case NoiseType::str:
      return true;
    case NoiseType::base64: {
      std::size_t length = 0;
      for (char c : packet) {
        if (c == '=') continue;
        if (c != '+' && c != '/' && !isBase64UrlChar(c)) return false;
        ++length;
      }
      // Counts characters without padding. A remainder of 1 carries 6 bits, less than a byte, so
      // the 5 of "abcde" are refused.
      return length % 4 != 1;
    }
    case NoiseType::hex:
      if (packet.size() % 2 != 0) return false;
      for (char c : packet) {
        if (!isHexDigit(c)) return false;
      }
      return true;
  }
  return false;
}

bool isValidNoiseEntry(const NoiseEntry& entry) {
  return isValidNoisePacket(entry.type, entry.packet) && isValidDelayRange(entry.delay);
}

bool isBlankOrIpAddress(std::string_view input) {
  const auto text = text::trim(input);
  return text.empty() || customDnsAddress(text).has_value();
}

}  // namespace qv
