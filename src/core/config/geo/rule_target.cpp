/*
 * Sorts a rule text into one of the RuleTarget kinds by trying tests in a fixed order on its
 * trimmed, lower-cased form. The order carries meaning: geo and matcher prefixes contain ":", and
 * addresses contain "." or ":", so each must be settled before the looser domain test. The address
 * patterns check the shape alone; canonicalIpRule then decides whether the text is a real address.
 */
#include "core/config/geo/rule_target.h"

#include "locations/model/location_entry.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// substr clamps to the text's end, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const regex::Regex& dottedQuadShape() {
  static const regex::Regex pattern(R"(^(\d{1,3}\.){3}\d{1,3}$)");
  return pattern;
}

const regex::Regex& ipv6Shape() {
  static const regex::Regex pattern(R"(^[0-9a-f:]+$)");
  return pattern;
}

}  // namespace

std::string toString(const RuleTarget& target) {
  return std::visit([](const auto& kind) { return kind.toString(); }, target);
}

bool looksLikeIpOrCidr(std::string_view text) {
  const std::string lowered = text::toLowerAscii(text::trim(text));
  const std::string_view address = std::string_view(lowered).substr(0, lowered.find('/'));
  if (address.empty()) return false;
  // Most rules are domains: only a text of digits and dots can be a dotted quad.
  const bool digitsAndDots = address.find_first_not_of("0123456789.") == std::string_view::npos;
  if (digitsAndDots && dottedQuadShape().matchesFully(address)) return true;
  if (address.find(':') != std::string_view::npos) return ipv6Shape().matchesFully(address);
  return false;
}

RuleTarget parseRuleTarget(std::string_view text) {
  const std::string rule = text::toLowerAscii(text::trim(text));
  if (rule.empty()) return InvalidRuleTarget{};

  constexpr std::string_view geoip = "geoip:";
  constexpr std::string_view geosite = "geosite:";
  if (startsWith(rule, geoip)) {
    if (rule.size() > geoip.size()) return GeoipRuleTarget{rule};
    return InvalidRuleTarget{};
  }
  if (startsWith(rule, geosite)) {
    if (rule.size() > geosite.size()) return GeositeRuleTarget{rule};
    return InvalidRuleTarget{};
  }

  // The rest may be empty: a bare "full:" is still a matcher, unlike a bare "geoip:".
  for (const auto prefix : kRuleMatcherPrefixes) {
    if (startsWith(rule, prefix)) return MatcherRuleTarget{std::string(prefix), rule.substr(prefix.size())};
  }

  if (looksLikeIpOrCidr(rule)) {
    if (auto canonical = canonicalIpRule(rule)) return AddressRuleTarget{std::move(*canonical)};
    // Stopping here keeps a malformed address from falling through and passing as a domain because
    // of its dots.
    return InvalidRuleTarget{};
  }

  if (rule.size() > 2 && rule.front() == '*' && rule.back() == '*') {
    return KeywordRuleTarget{rule.substr(1, rule.size() - 2)};
  }

  std::string_view domain = rule;
  // The dot is looked for after the cut: "*.example.com" gives "example.com", but "*.com" leaves
  // "com" and is invalid.
  if (startsWith(domain, "*.")) domain.remove_prefix(2);
  if (!domain.empty() && domain.find('.') != std::string_view::npos) return DomainRuleTarget{std::string(domain)};
  return InvalidRuleTarget{};
}

bool isMatcherRuleText(std::string_view text) {
  return std::holds_alternative<MatcherRuleTarget>(parseRuleTarget(text));
}

}  // namespace qv
