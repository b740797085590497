/*
 * Filters the panel rules of location entries against the geo catalogue and reports what was
 * removed. pruneUnknownPanelGeoTags takes the entries by value, awaits the catalogue once, and
 * runs pruneRules for each distinct rule list, reusing the result for rows with an equal list. One
 * DroppedValues collects across all lists, so a single warning covers the whole call.
 */
#include "core/config/geo/panel_geo_prune.h"

#include "core/config/geo/unknown_geo_tag.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// Caps the values spelled out in the warning; the count printed beside them stays complete.
constexpr std::size_t kLoggedValues = 10;

bool isGeoValue(std::string_view value) {
  const std::string lowered = text::toLowerAscii(value);
  return lowered.starts_with("geosite:") || lowered.starts_with("geoip:");
}

// Lets a whole rule list be a map key. Lists whose hashes collide are still told apart by the
// vector's own ==.
struct RuleListHash {
  std::size_t operator()(const std::vector<PanelRule>& rules) const { return hashValue(rules); }
};

// The set decides whether a value is new and the vector keeps first-seen order for the log. Values
// are compared as written, so "geoip:zz" and "geoip:ZZ" count as two.
class DroppedValues {
 public:
  void add(const std::string& value) {
    if (seen_.insert(value).second) order_.push_back(value);
  }
  bool empty() const { return order_.empty(); }
  std::size_t size() const { return order_.size(); }
  std::vector<std::string> first(std::size_t n) const {
    return {order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(std::min(n, order_.size()))};
  }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> order_;
};

std::vector<PanelRule> pruneRules(const std::vector<PanelRule>& rules, const GeoTagCatalog& catalog,
                                  DroppedValues& dropped) {
  std::vector<PanelRule> kept;
  kept.reserve(rules.size());
  for (const auto& rule : rules) {
    std::vector<std::string> values;
    values.reserve(rule.values.size());
    for (const auto& value : rule.values) {
      // An empty answer from findUnknownGeoTag means there is nothing to object to, so the value
      // stays. Plain domains and addresses never reach the lookup.
      if (!isGeoValue(value) || findUnknownGeoTag(catalog, value).empty()) {
        values.push_back(value);
      } else {
        dropped.add(value);
      }
    }
    // A rule holding just "geoip:zz" ends here when "zz" is unknown; a rule that arrived without
    // values goes too.
    if (values.empty()) continue;
    // Values are only ever left out, so equal counts mean the rule is unchanged and can be copied
    // as it was.
    if (values.size() == rule.values.size()) {
      kept.push_back(rule);
    } else {
      kept.push_back(PanelRule{rule.field, std::move(values), rule.action});
    }
  }
  return kept;
}

}  // namespace

async::Future<std::vector<LocationEntry>> pruneUnknownPanelGeoTags(std::vector<LocationEntry> entries,
                                                                   GeoTagCatalogSource catalogSource) {
  const bool anyPanelRules =
      std::any_of(entries.begin(), entries.end(), [](const LocationEntry& e) { return !e.panelRules.empty(); });
  if (!anyPanelRules) co_return entries;

  auto reading = catalogSource();
  const GeoTagCatalog catalog = co_await reading;
  DroppedValues dropped;
  // Every row of one subscription usually carries the same list: prune it once.
  std::unordered_map<std::vector<PanelRule>, std::vector<PanelRule>, RuleListHash> pruned;
  for (auto& entry : entries) {
    if (entry.panelRules.empty()) continue;
    auto found = pruned.find(entry.panelRules);
    if (found == pruned.end()) {
      // The unpruned list is the key, so this must happen before entry.panelRules is overwritten
      // below.
      found = pruned.emplace(entry.panelRules, pruneRules(entry.panelRules, catalog, dropped)).first;
    }
    entry.panelRules = found->second;
  }

  if (!dropped.empty()) {
    appLogWrite("vpn-routing",
                fmt::format("panel routing: dropped {} geo tag(s) the active geo databases do not have: {}",
                            dropped.size(), fmt::join(dropped.first(kLoggedValues), ", ")),
                AppLogLevel::warning);
  }
  co_return entries;
}

}  // namespace qv
