/*
 * Finds geosite and geoip rules whose tag is absent from the loaded catalogue and proposes a near
 * match. A rule is parsed and reduced to its bare tag, which is looked up in the set of its kind;
 * only a miss leads to the edit-distance search. The list function runs the same finding over many
 * rules.
 */
#include "core/config/geo/unknown_geo_tag.h"

#include "core/config/geo/rule_target.h"
#include "platform/text/text.h"

#include <algorithm>
#include <variant>

namespace qv {

namespace {

constexpr std::string_view kGeositePrefix = "geosite:";
constexpr std::string_view kGeoipPrefix = "geoip:";

std::size_t absDiff(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::size_t boundedEditDistance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::u32string left = text::toCodePoints(a);
  const std::u32string right = text::toCodePoints(b);
  // Each edit changes the length by at most one, so the length difference is a lower bound for the
  // distance.
  if (absDiff(left.size(), right.size()) > limit) return limit;
  std::vector<std::size_t> previous(right.size() + 1);
  std::vector<std::size_t> current(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    std::size_t rowMin = current[0];
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      rowMin = std::min(rowMin, current[j]);
    }
    // Later rows cannot fall below the smallest value of this one, so the final distance is
    // already known to exceed the limit.
    if (rowMin > limit) return limit;
    std::swap(previous, current);
  }
  return std::min(previous[right.size()], limit);
}

std::optional<std::string> closestGeoTag(std::string_view upperTag, const GeoTagSet& names) {
  const std::size_t length = text::toCodePoints(upperTag).size();
  // Length 2 gives 4/3 = 1 edit, length 6 gives 8/3 = 2, and length 16 gives 6, capped to 3.
  const std::size_t allowed = std::clamp<std::size_t>((length + 2) / 3, 1, 3);
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  for (const auto& name : names) {
    if (absDiff(text::toCodePoints(name).size(), length) > allowed) continue;
    // A limit above bestDistance means a capped result can never pass for an improvement.
    const std::size_t distance = boundedEditDistance(upperTag, name, bestDistance + 1);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = name;
      // findUnknownGeoTag calls this only for a tag the set lacks, so from there no name can be
      // nearer than one edit.
      if (distance <= 1) break;
    }
  }
  if (best && bestDistance <= allowed) return best;
  return std::nullopt;
}

UnknownGeoTag findUnknownGeoTag(const GeoTagCatalog& catalog, std::string_view rule) {
  if (!catalog.loaded) return {};
  const RuleTarget target = parseRuleTarget(rule);
  std::string_view text;
  bool isGeosite = false;
  if (const auto* geosite = std::get_if<GeositeRuleTarget>(&target)) {
    isGeosite = true;
    text = std::string_view(geosite->rule).substr(kGeositePrefix.size());
  } else if (const auto* geoip = std::get_if<GeoipRuleTarget>(&target)) {
    text = std::string_view(geoip->rule).substr(kGeoipPrefix.size());
  } else {
    return {};
  }
  // Without an "@" find returns npos and the whole text is kept; "zz@cn" becomes "zz".
  const std::string tag(text.substr(0, text.find('@')));
  if (tag.empty()) return {};
  const GeoTagSet& names = isGeosite ? catalog.geositeTags : catalog.geoipTags;
  const std::string upperTag = text::toUpperAscii(tag);
  if (names.empty() || names.contains(upperTag)) return {};

  std::optional<std::string> suggestion;
  if (auto closest = closestGeoTag(upperTag, names)) {
    suggestion = std::string(isGeosite ? kGeositePrefix : kGeoipPrefix) + text::toLowerAscii(*closest);
  }
  return UnknownGeoTag{isGeosite, tag, std::move(suggestion)};
}

std::vector<std::string> rulesWithUnknownGeoTags(const GeoTagCatalog& catalog, const std::vector<std::string>& rules) {
  std::vector<std::string> unknown;
  for (const auto& rule : rules) {
    if (!findUnknownGeoTag(catalog, rule).empty()) unknown.emplace_back(text::trim(rule));
  }
  return unknown;
}

}  // namespace qv
