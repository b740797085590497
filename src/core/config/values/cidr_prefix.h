#pragma once
// Address prefixes (CIDR) with the operations the DNS choice and the TUN routes need, and the
// table of special-use ranges that no VPN exit can reach.

#include "core/config/values/ip_address.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Raw address bytes (4 or 16) and a prefix length from 0 to 8 times the byte count. The bytes
// are kept as parsed; host bits are cleared only by cidrNormalize.
struct CidrPrefix {
  AddressBytes bytes;
  int length = 0;

  bool operator==(const CidrPrefix&) const = default;
  std::size_t hash() const;
  std::string toString() const;
  bool isIpv4() const { return bytes.size() == 4; }
};

enum class ReservedRangeKind { privateUse, loopback, sharedCgnat, linkLocal, benchmarking, multicast, reserved, uniqueLocal };
std::string_view toString(ReservedRangeKind kind);

struct SpecialUseRange {
  CidrPrefix prefix;
  ReservedRangeKind kind;
  bool operator==(const SpecialUseRange&) const = default;
};

// In table order: 10/8, 172.16/12, 192.168/16, 127/8, 100.64/10, 169.254/16, 198.18/15,
// 224/4, 240/4, fc00::/7, fe80::/10, ff00::/8.
const std::vector<SpecialUseRange>& specialUseRanges();

// "address/length"; nothing when either side does not parse or the length is out of range.
std::optional<CidrPrefix> parseCidr(std::string_view text);
bool cidrContains(const CidrPrefix& prefix, std::span<const std::uint8_t> address);
// The first `bits` bits of the two addresses agree (both hold at least that many).
bool leadingBitsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int bits);
bool cidrCovers(const CidrPrefix& outer, const CidrPrefix& inner);
CidrPrefix cidrNormalize(const CidrPrefix& prefix);
// What is left of the prefix once the hole is cut out, largest pieces first.
std::vector<CidrPrefix> cidrSubtract(const CidrPrefix& prefix, const CidrPrefix& hole);
std::string cidrPrefixText(const CidrPrefix& prefix);
// The address text (a zone after "%" ignored) lies inside the prefix text.
bool hostAddressInPrefix(std::string_view addressText, std::string_view cidrText);

// Unspecified, loopback or special-use (an IPv4-mapped address judged as IPv4).
bool isLocalOnlyAddress(std::span<const std::uint8_t> address);
// The custom DNS text as an address a VPN exit can reach, in canonical text; nothing otherwise.
std::optional<std::string> customDnsAddress(std::string_view text);

// The entries that contain no ":".
std::vector<std::string> withoutIpv6(const std::vector<std::string>& addresses);

}  // namespace qv
