#pragma once
// IP address texts as raw network-order bytes (4 for IPv4, 16 for IPv6) and back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using AddressBytes = std::vector<std::uint8_t>;

// A dotted quad or an IPv6 text (no brackets, no zone); nothing for anything else.
std::optional<AddressBytes> parseIpAddress(std::string_view text);

// The canonical text of 4 or 16 raw bytes ("2001:db8::1", "10.0.0.1"); empty for other sizes.
std::string ipAddressText(std::span<const std::uint8_t> bytes);

// True when the whole text is an IP address.
inline bool isIpAddressText(std::string_view text) { return parseIpAddress(text).has_value(); }

}  // namespace qv
