/*
 * Turns the category editor's raw values into ready-to-show results, with no widget and no state
 * of its own: each result depends only on the arguments. Typed and stored rule entries both go
 * through `parseRuleTarget`, so the check of the input and the display of a row classify an entry
 * the same way. Locations pass one shared filter, which decides both what the sheet can list and
 * whether a category's chosen exit still counts as present. A missing value, such as no catalogue,
 * no entry list or no reading, is an ordinary input that yields a quieter answer, not an error.
 */
#include "features/routing/editor/editor_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/config/geo/geo_tag_catalog.h"
#include "core/config/geo/rule_target.h"
#include "core/config/geo/unknown_geo_tag.h"
#include "core/config/location_checks.h"
#include "locations/model/location_entry.h"
#include "platform/text/text.h"
#include "probes/readings/location_reading.h"

namespace qv {

std::optional<RuleInputIssue> validateDomainEntry(std::string_view trimmed, const GeoTagCatalog* catalog,
                                                  const RuleInputTexts& texts) {
  const RuleTarget target = parseRuleTarget(trimmed);
  if (std::holds_alternative<MatcherRuleTarget>(target)) {
    return RuleInputIssue{fmt::format("{}{}{}", texts.xrayPrefixBefore, kExampleDomain, texts.xrayPrefixAfter),
                          std::nullopt};
  }
  if (std::holds_alternative<InvalidRuleTarget>(target) && looksLikeIpOrCidr(trimmed)) {
    return RuleInputIssue{std::string(texts.badAddress), std::nullopt};
  }
  // A catalogue that has not loaded counts like none at all, since a tag absent from it proves
  // nothing.
  if (catalog != nullptr && catalog->loaded) {
    const UnknownGeoTag unknown = findUnknownGeoTag(*catalog, trimmed);
    if (!unknown.empty()) {
      const std::string_view before = unknown.isGeosite ? texts.unknownGeositeBefore : texts.unknownGeoipBefore;
      return RuleInputIssue{fmt::format("{}{}{}", before, unknown.tag, texts.unknownTagAfter), unknown.suggestion};
    }
  }
  return std::nullopt;
}

RuleEntryDisplay ruleEntryDisplay(std::string_view entry, const RuleInputTexts& texts) {
  const std::string trimmed(text::trim(entry));
  const RuleTarget target = parseRuleTarget(trimmed);
  if (std::holds_alternative<DomainRuleTarget>(target)) return {RuleEntryKind::domain, "language", std::nullopt, trimmed};
  // The length check keeps the unsigned `size() - 2` from wrapping. For "*casino*", 8 characters
  // long, the cut starts at 1 and takes 6, leaving "casino".
  if (std::holds_alternative<KeywordRuleTarget>(target) && trimmed.size() >= 2) {
    return {RuleEntryKind::keyword, "manage_search", std::string(texts.keywordTag), trimmed.substr(1, trimmed.size() - 2)};
  }
  if (std::holds_alternative<AddressRuleTarget>(target)) return {RuleEntryKind::address, "lan", "IP", trimmed};
  if (std::holds_alternative<GeoipRuleTarget>(target)) {
    // 6 is the length of "geoip:". `substr` throws when its start lies past the end, hence the cap
    // at the text's own size.
    return {RuleEntryKind::geoip, "place", "geoip", trimmed.substr(std::min<std::size_t>(6, trimmed.size()))};
  }
  if (std::holds_alternative<GeositeRuleTarget>(target)) {
    return {RuleEntryKind::geosite, "public", "geosite", trimmed.substr(std::min<std::size_t>(8, trimmed.size()))};
  }
  return {RuleEntryKind::other, "language", std::nullopt, trimmed};
}

RulePrefixEdit rulePrefixEdit(RulePrefix prefix) {
  switch (prefix) {
    case RulePrefix::geosite: return {"geosite:", 8};
    case RulePrefix::geoip: return {"geoip:", 6};
    case RulePrefix::keyword: return {"**", 1};
  }
  return {"", 0};
}

std::size_t shownRuleRows(std::size_t count, bool expanded) {
  // The two limits differ on purpose of the count: 10 rows show in full, 11 shrink to 8, so a
  // collapsed list hides at least three rows.
  if (count <= kRuleRowsBeforeToggle || expanded) return count;
  return kCollapsedRuleRows;
}

std::string settledCategoryName(const std::vector<RoutingCategory>& categories, std::string_view defaultName) {
  std::set<std::string> names;
  for (const auto& category : categories) names.emplace(text::trim(category.name));
  std::string candidate(defaultName);
  // The set is finite, so the search ends. With "New category" and "New category 2" taken, counter
  // 2 fails and 3 is returned. The comparison is case-sensitive.
  for (int counter = 2; names.contains(candidate); ++counter) candidate = fmt::format("{} {}", defaultName, counter);
  return candidate;
}

namespace {
bool offered(const LocationEntry& entry) { return !isPanelPlaceholder(entry) && isConnectableLocation(entry); }
}  // namespace

std::optional<std::vector<LocationEntry>> connectableLocationsOf(const std::vector<LocationEntry>* entries) {
  // No list and a list with nothing usable stay distinct: the first gives none, the second an
  // empty vector.
  if (entries == nullptr) return std::nullopt;
  std::vector<LocationEntry> out;
  std::copy_if(entries->begin(), entries->end(), std::back_inserter(out), offered);
  return out;
}

bool isLocationOffered(std::string_view name, const std::vector<LocationEntry>& entries) {
  // Both conditions must hold for the same entry, so a placeholder sharing the name neither
  // qualifies nor hides a usable location.
  return std::any_of(entries.begin(), entries.end(),
                     [&](const LocationEntry& entry) { return entry.name == name && offered(entry); });
}

CategoryExitProblem categoryExitProblem(const std::optional<std::string>& exit, const std::vector<LocationEntry>* entries,
                                        const std::set<std::string>& fellBack) {
  if (!exit) return CategoryExitProblem::none;
  // Absence is tested before the fallback, so an exit that is both reports missing. Without a list
  // this test is skipped, but a recorded fallback is still reported.
  if (entries != nullptr && !isLocationOffered(*exit, *entries)) return CategoryExitProblem::missing;
  if (fellBack.contains(*exit)) return CategoryExitProblem::fellBack;
  return CategoryExitProblem::none;
}

PingTone pingToneOf(long long latencyMs) {
  // Each bound belongs to the slower tone: 99 is success, 100 warning, 250 danger. Zero and
  // negative values would count as success here, so `pingBadgeOf` drops them first.
  if (latencyMs < 100) return PingTone::success;
  if (latencyMs < 250) return PingTone::warning;
  return PingTone::danger;
}

std::optional<PingBadgeLook> pingBadgeOf(const LocationReading* reading) {
  if (reading == nullptr) return std::nullopt;
  if (reading->available) {
    if (!reading->latencyMs || *reading->latencyMs <= 0) return std::nullopt;
    return PingBadgeLook{fmt::format("{} ms", *reading->latencyMs), pingToneOf(*reading->latencyMs)};
  }
  const auto kind = reading->failureKind;
  // These three kinds alone earn the bad-signal mark, a look without latency text. Other kinds,
  // such as a timeout, show no badge.
  if (kind == PingFailureKind::refused || kind == PingFailureKind::config || kind == PingFailureKind::tunnel) {
    return PingBadgeLook{std::nullopt, PingTone::danger};
  }
  return std::nullopt;
}

}  // namespace qv
