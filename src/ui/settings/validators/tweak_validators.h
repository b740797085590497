#pragma once
// Checks on the texts of the advanced core settings. The settings screen runs them on every
// commit and the stored tweaks are repaired with the same rules, so what the screen accepts is
// exactly what the core is handed. Every function trims its input first.

#include "core/config/values/core_tweaks.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

struct RangeText {
  std::int64_t first = 0;
  std::int64_t second = 0;
  bool operator==(const RangeText&) const = default;
};

// "n" or "a-b" of decimal digits, the whole trimmed text; each number at most 10 digits and
// below 2^31. "n" is the range n to n; the two bounds are not compared with each other.
std::optional<RangeText> parseRangeText(std::string_view text);

bool isValidFragmentPackets(std::string_view text);
bool isValidLengthRange(std::string_view text);
bool isValidDelayRange(std::string_view text);
bool isValidNoisePacket(NoiseType type, std::string_view packet);
bool isValidNoiseEntry(const NoiseEntry& entry);
bool isBlankOrIpAddress(std::string_view text);

}  // namespace qv
