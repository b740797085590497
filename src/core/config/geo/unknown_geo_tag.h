#pragma once
// Rules naming a geo category that the active databases lack: the core refuses to start on
// such a rule, so they are found, and a close known category suggested, before it sees them.

#include "core/config/geo/geo_tag_catalog.h"
#include "platform/json/data_class.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct UnknownGeoTag {
  bool isGeosite = false;
  std::string tag;                        // as written, lower case, without "@…"; empty = nothing found
  std::optional<std::string> suggestion;  // "geosite:"/"geoip:" + the closest known name, lower case

  bool empty() const { return tag.empty(); }

  bool operator==(const UnknownGeoTag&) const = default;
  std::size_t hash() const { return hashFields<UnknownGeoTag>(isGeosite, tag, suggestion); }
  std::string toString() const {
    return DataString("UnknownGeoTag").field("isGeosite", isGeosite).field("tag", tag).field("suggestion", suggestion).str();
  }
};

// The finding for one rule text; empty when the catalogue is not loaded, the rule is no
// geosite/geoip rule, its tag is empty, the set of its kind is empty or holds the tag.
UnknownGeoTag findUnknownGeoTag(const GeoTagCatalog& catalog, std::string_view rule);

// The trimmed texts, in order, whose finding is not empty.
std::vector<std::string> rulesWithUnknownGeoTags(const GeoTagCatalog& catalog, const std::vector<std::string>& rules);

// The name of the set closest to the upper-cased tag, within a third of its length (1 to 3
// edits); none when no name is that close.
std::optional<std::string> closestGeoTag(std::string_view upperTag, const GeoTagSet& names);

// Levenshtein distance over code points, or `limit` as soon as it is certain to exceed it.
std::size_t boundedEditDistance(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::UnknownGeoTag);
