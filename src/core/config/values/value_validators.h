#pragma once
// Pure checks on values that may go into a core configuration: the safety test for user
// "regexp:" rule bodies, the fragment-mask settings with their ranges, private hosts and
// addresses, and the vless id. None of them throws on malformed input; they answer false,
// nothing or an error text.
//
// This module holds no location type, so the location readers can use it without a cycle;
// the checks on a whole location (`isConnectableLocation` and its parts) live in
// core/config/location_checks.h.

#include "core/config/values/ip_address.h"
#include "platform/regex/regex.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// --- Patterns (case-sensitive, built once on first use). ---
const regex::Regex& dotlessRulePattern();       // ^[A-Za-z0-9_-]*$
const regex::Regex& realityPublicKeyPattern();  // ^[A-Za-z0-9_-]{43}$
const regex::Regex& hexDigitsPattern();         // ^[0-9a-fA-F]*$
const regex::Regex& singleLabelHostPattern();   // ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$
const regex::Regex& fragmentRangePattern();     // ^\s*(\d{1,9})\s*(?:-\s*(\d{1,9})\s*)?$
const regex::Regex& regexpBracePattern();       // \{(\d{1,4})(?:,(\d{1,4})?)?\}
const regex::Regex& dottedQuadPattern();        // ^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$
const regex::Regex& prefixDigitsPattern();      // ^\d{1,6}$

// True when the body of a "regexp:" rule is one the core can run without blowing up: no
// lookarounds, back-references or flags, no quantifier on a quantifier, explicit repetition
// bounds multiplying to at most 1000, at most 256 characters.
bool isSafeRegexp(std::string_view body);

// The escape after a backslash at `position` of the body.
bool isValidRegexpEscape(std::string_view body, std::size_t position, bool insideClass);
// The class that opens with "[" at `position`: the position just after its "]", or nothing.
std::optional<std::size_t> isValidRegexpClass(std::string_view body, std::size_t position);

// True when the body of a "dotless:" rule is acceptable.
bool isValidDotlessBody(std::string_view body);

// 16 raw bytes of the form ::ffff:a.b.c.d.
bool isIpv4MappedAddress(std::span<const std::uint8_t> bytes);

// One range of a fragment mask ("100-200", "5", or a JSON number).
struct FragmentRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool fromNumber = false;  // came as a JSON number
  bool hasEnd = false;      // a text that held a second number

  bool operator==(const FragmentRange&) const = default;
  std::size_t hash() const;
  std::string toString() const;
  // The number itself when fromNumber; else "start" or "start-end".
  nlohmann::ordered_json toJson() const;
};

std::optional<FragmentRange> parseFragmentRange(const nlohmann::ordered_json& value);

// The "settings" value of a "fragment" TCP mask (null counts as absent): the first error text,
// or nothing and the normalised settings map.
struct FragmentMaskCheck {
  std::optional<std::string> error;
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};
FragmentMaskCheck validateFragmentMask(const nlohmann::ordered_json& settings);

// Local-use name suffixes, in the order they are tried.
std::span<const std::string_view> localUseNameSuffixes();

// A host that can only be on the user's own network: a private, loopback or link-local
// address, a name without dots, or a name under a local-use suffix.
bool isPrivateHost(std::string_view host);
// Raw bytes inside one of the private ranges (an IPv4-mapped address judged as IPv4).
bool isPrivateAddress(std::span<const std::uint8_t> bytes);

bool isValidVlessId(std::string_view id);

}  // namespace qv


