#pragma once
// One routing rule text, classified the way the core will read it. The routing screens, the
// import and the configuration builder all judge a rule through parseRuleTarget, so what the
// user is told about an entry and what reaches the core never disagree.

#include "platform/json/data_class.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace qv {

// "geoip:<tag>" with a non-empty tag; holds the whole rule, trimmed and lower-cased.
struct GeoipRuleTarget {
  std::string rule;
  bool operator==(const GeoipRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<GeoipRuleTarget>(rule); }
  std::string toString() const { return DataString("GeoipRuleTarget").field("rule", rule).str(); }
};

// "geosite:<tag>" with a non-empty tag; holds the whole rule, trimmed and lower-cased.
struct GeositeRuleTarget {
  std::string rule;
  bool operator==(const GeositeRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<GeositeRuleTarget>(rule); }
  std::string toString() const { return DataString("GeositeRuleTarget").field("rule", rule).str(); }
};

// A rule written in the core's own matcher syntax ("full:", "regexp:", …). The core would take
// it as it stands, so user lists refuse it instead of passing untested matchers through.
struct MatcherRuleTarget {
  std::string prefix;  // one of kRuleMatcherPrefixes
  std::string rest;    // the text after the prefix
  bool operator==(const MatcherRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<MatcherRuleTarget>(prefix, rest); }
  std::string toString() const {
    return DataString("MatcherRuleTarget").field("prefix", prefix).field("rest", rest).str();
  }
};

// An IP address or prefix, in its canonical text.
struct AddressRuleTarget {
  std::string canonical;
  bool operator==(const AddressRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<AddressRuleTarget>(canonical); }
  std::string toString() const { return DataString("AddressRuleTarget").field("canonical", canonical).str(); }
};

// "*word*": any domain that contains the word.
struct KeywordRuleTarget {
  std::string word;
  bool operator==(const KeywordRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<KeywordRuleTarget>(word); }
  std::string toString() const { return DataString("KeywordRuleTarget").field("word", word).str(); }
};

// A domain and its subdomains (a leading "*." is implied and dropped).
struct DomainRuleTarget {
  std::string domain;
  bool operator==(const DomainRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<DomainRuleTarget>(domain); }
  std::string toString() const { return DataString("DomainRuleTarget").field("domain", domain).str(); }
};

// Nothing the core could match.
struct InvalidRuleTarget {
  bool operator==(const InvalidRuleTarget&) const = default;
  std::size_t hash() const { return hashFields<InvalidRuleTarget>(); }
  std::string toString() const { return "InvalidRuleTarget()"; }
};

using RuleTarget = std::variant<GeoipRuleTarget, GeositeRuleTarget, MatcherRuleTarget, AddressRuleTarget,
                                KeywordRuleTarget, DomainRuleTarget, InvalidRuleTarget>;

std::string toString(const RuleTarget& target);

// The core's matcher prefixes, in the order they are tried.
inline constexpr std::array<std::string_view, 8> kRuleMatcherPrefixes = {
    "domain:", "full:", "keyword:", "regexp:", "dotless:", "ext:", "ext-domain:", "ext-ip:"};

// Classifies a rule text, judged trimmed and lower-cased; the first kind that fits wins:
// empty → invalid; "geoip:"/"geosite:" with a tag → geo (a bare prefix is invalid); a matcher
// prefix → matcher; an address or prefix (looksLikeIpOrCidr) → its canonicalIpRule form, or
// invalid; "*word*" (3 characters or more) → keyword; else, without a leading "*.", a text
// holding "." → domain; anything else invalid. Never throws.
RuleTarget parseRuleTarget(std::string_view text);

// The text trimmed and lower-cased, cut before its first "/": a dotted quad of 1-3 digit
// groups, or a text with ":" made only of hexadecimal digits and colons.
bool looksLikeIpOrCidr(std::string_view text);

// parseRuleTarget gave a MatcherRuleTarget: the entry is in the core's own syntax.
bool isMatcherRuleText(std::string_view text);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::GeoipRuleTarget);
QV_DATA_CLASS_HASH(qv::GeositeRuleTarget);
QV_DATA_CLASS_HASH(qv::MatcherRuleTarget);
QV_DATA_CLASS_HASH(qv::AddressRuleTarget);
QV_DATA_CLASS_HASH(qv::KeywordRuleTarget);
QV_DATA_CLASS_HASH(qv::DomainRuleTarget);
QV_DATA_CLASS_HASH(qv::InvalidRuleTarget);
