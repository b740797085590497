/*
 * Parses address prefixes and does bit arithmetic on them. Text goes through parseCidr into raw
 * bytes and a length, and the containment, cover and subtract operations all rest on one
 * comparison of leading bits. The special-use table is built with the same parser and feeds
 * isLocalOnlyAddress, which in turn decides what customDnsAddress accepts. Addresses of different
 * byte counts never match each other.
 */
#include "core/config/values/cidr_prefix.h"

#include "core/config/values/value_validators.h"
#include "platform/json/data_class.h"
#include "platform/json/field_hash.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

namespace qv {

std::size_t CidrPrefix::hash() const { return hashOfFields(bytes, length); }

std::string CidrPrefix::toString() const {
  return DataString("CidrPrefix").field("bytes", ipAddressText(bytes)).field("length", length).str();
}

std::string_view toString(ReservedRangeKind kind) {
  switch (kind) {
    case ReservedRangeKind::privateUse: return "privateUse";
    case ReservedRangeKind::loopback: return "loopback";
    case ReservedRangeKind::sharedCgnat: return "sharedCgnat";
    case ReservedRangeKind::linkLocal: return "linkLocal";
    case ReservedRangeKind::benchmarking: return "benchmarking";
    case ReservedRangeKind::multicast: return "multicast";
    case ReservedRangeKind::reserved: return "reserved";
    case ReservedRangeKind::uniqueLocal: return "uniqueLocal";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // about an enumerator left out.
  return "reserved";
}

const std::vector<SpecialUseRange>& specialUseRanges() {
  // Built once on first use, and C++ makes that initialisation thread-safe. A row that does not
  // parse throws instead of leaving a gap.
  static const std::vector<SpecialUseRange> table = [] {
    using K = ReservedRangeKind;
    const std::pair<const char*, K> rows[] = {
        {"10.0.0.0/8", K::privateUse},    {"172.16.0.0/12", K::privateUse}, {"192.168.0.0/16", K::privateUse},
        {"127.0.0.0/8", K::loopback},     {"100.64.0.0/10", K::sharedCgnat}, {"169.254.0.0/16", K::linkLocal},
        {"198.18.0.0/15", K::benchmarking}, {"224.0.0.0/4", K::multicast},  {"240.0.0.0/4", K::reserved},
        {"fc00::/7", K::uniqueLocal},     {"fe80::/10", K::linkLocal},      {"ff00::/8", K::multicast},
    };
    std::vector<SpecialUseRange> out;
    for (auto [text, kind] : rows) {
      auto prefix = parseCidr(text);
      if (!prefix) throw std::logic_error(fmt::format("Not a CIDR prefix: {}", text));
      out.push_back({std::move(*prefix), kind});
    }
    return out;
  }();
  return table;
}

namespace {

// Bit 0 is the top bit of the first byte: j = 9 reads byte 1 shifted right by 6. The caller keeps
// j inside the span.
bool bitAt(std::span<const std::uint8_t> bytes, int j) { return (bytes[j / 8] >> (7 - j % 8)) & 1; }

}  // namespace

bool leadingBitsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int bits) {
  for (int j = 0; j < bits; ++j) {
    if (bitAt(a, j) != bitAt(b, j)) return false;
  }
  return true;
}

std::optional<CidrPrefix> parseCidr(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const auto digits = text.substr(slash + 1);
  // At most three characters are needed, since the longest valid length is 128.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int length = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // from_chars stops at the first non-digit, so "8x" parses as 8 and is refused only because the
  // end was not reached. It also accepts a minus sign, hence the lower bound below.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (length < 0 || length > static_cast<int>(address->size() * 8)) return std::nullopt;
  return CidrPrefix{std::move(*address), length};
}

bool cidrContains(const CidrPrefix& prefix, std::span<const std::uint8_t> address) {
  // The size check must come first: it keeps the bit comparison inside both spans and the two
  // families apart.
  return prefix.bytes.size() == address.size() && leadingBitsEqual(prefix.bytes, address, prefix.length);
}

bool cidrCovers(const CidrPrefix& outer, const CidrPrefix& inner) {
  // The inner prefix must be at least as long as the outer one; equal prefixes cover each other.
  return outer.bytes.size() == inner.bytes.size() && inner.length >= outer.length &&
         leadingBitsEqual(outer.bytes, inner.bytes, outer.length);
}

CidrPrefix cidrNormalize(const CidrPrefix& prefix) {
  CidrPrefix out = prefix;
  const int total = static_cast<int>(out.bytes.size() * 8);
  for (int j = out.length; j < total; ++j) out.bytes[j / 8] &= static_cast<std::uint8_t>(~(1u << (7 - j % 8)));
  return out;
}

std::vector<CidrPrefix> cidrSubtract(const CidrPrefix& prefix, const CidrPrefix& hole) {
  if (cidrCovers(hole, prefix)) return {};
  // Two prefixes either nest or are disjoint, so a hole that is not inside leaves the prefix
  // whole, host bits included.
  if (!cidrCovers(prefix, hole)) return {prefix};
  std::vector<CidrPrefix> out;
  for (int j = prefix.length; j < hole.length; ++j) {
    CidrPrefix piece{hole.bytes, j + 1};
    piece.bytes[j / 8] ^= static_cast<std::uint8_t>(1u << (7 - j % 8));
    out.push_back(cidrNormalize(piece));
  }
  return out;
}

std::string cidrPrefixText(const CidrPrefix& prefix) {
  return fmt::format("{}/{}", ipAddressText(prefix.bytes), prefix.length);
}

bool hostAddressInPrefix(std::string_view addressText, std::string_view cidrText) {
  auto zone = addressText.find('%');
  // Without a "%" the position is npos and substr keeps the whole text. Trimming follows the cut,
  // so " fe80::1%eth0 " is read as fe80::1.
  auto address = parseIpAddress(text::trim(addressText.substr(0, zone)));
  if (!address) return false;
  auto prefix = parseCidr(cidrText);
  return prefix && cidrContains(*prefix, *address);
}

bool isLocalOnlyAddress(std::span<const std::uint8_t> address) {
  if (isIpv4MappedAddress(address)) address = address.subspan(12);
  if (address.size() == 4) {
    if (address[0] == 0 || address[0] == 127) return true;
  } else if (address.size() == 16) {
    bool allZero = true;
    for (std::size_t i = 0; i < 15; ++i) allZero = allZero && address[i] == 0;
    if (allZero && (address[15] == 0 || address[15] == 1)) return true;
  }
  for (const auto& range : specialUseRanges()) {
    if (cidrContains(range.prefix, address)) return true;
  }
  return false;
}

std::optional<std::string> customDnsAddress(std::string_view input) {
  const auto trimmed = text::trim(input);
  if (trimmed.empty()) return std::nullopt;
  auto address = parseIpAddress(trimmed);
  // Host names fail to parse and end here too, as nothing is resolved.
  if (!address || isLocalOnlyAddress(*address)) return std::nullopt;
  return ipAddressText(*address);
}

std::vector<std::string> withoutIpv6(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) {
    // A colon test rather than a parse, so it works on entries with a "/length" suffix as well.
    if (a.find(':') == std::string::npos) out.push_back(a);
  }
  return out;
}

}  // namespace qv
