#pragma once
// Ready-made rule sets and the geo database policy, read from three copies of one catalog
// (the one shipped with the application, a cached one, the account site's); the newest usable
// copy is used, and a missing or broken copy never fails the load.
#include "features/routing/profile/routing_category.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/json/field_hash.h"
#include "platform/state/state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

enum class GeoUpdateMode { latest, hold, pinned, bundled };
std::string_view toString(GeoUpdateMode mode);

struct PresetGeoPolicy {
  GeoUpdateMode mode = GeoUpdateMode::latest;
  std::string tag;  // a 12-digit release tag, with `pinned` only
  bool operator==(const PresetGeoPolicy&) const = default;
  std::size_t hash() const { return hashOfFields(static_cast<int>(mode), tag); }
  // "pinned:202501010000", or the mode alone without a tag.
  std::string toString() const { return std::string(qv::toString(mode)) + (tag.empty() ? std::string() : ":" + tag); }
};

using LocalizedTexts = std::map<std::string, std::string>;

struct RoutingPreset {
  std::string presetId;
  std::int64_t presetVersion = 1;
  LocalizedTexts name;
  LocalizedTexts description;
  RoutingCategory category;
  std::optional<bool> recommendedDefaultDirect;
  std::vector<std::string> platforms;
  bool operator==(const RoutingPreset&) const = default;
  std::size_t hash() const {
    return hashFields<RoutingPreset>(presetId, presetVersion, name, description, category, recommendedDefaultDirect, platforms);
  }
  std::string toString() const;
};

struct PresetBundle {
  std::string bundleId;
  LocalizedTexts name;
  LocalizedTexts description;
  std::vector<std::string> presetIds;
  std::optional<bool> defaultDirect;
  std::vector<std::string> platforms;
  bool operator==(const PresetBundle&) const = default;
  std::size_t hash() const { return hashFields<PresetBundle>(bundleId, name, description, presetIds, defaultDirect, platforms); }
  std::string toString() const;
};

struct PresetCatalog {
  std::int64_t version = 0;
  std::vector<RoutingPreset> presets;
  std::vector<PresetBundle> bundles;
  PresetGeoPolicy geo;
  bool isEmpty() const { return presets.empty() && bundles.empty(); }
  bool operator==(const PresetCatalog&) const = default;
  std::size_t hash() const { return hashFields<PresetCatalog>(version, presets, bundles, geo); }
  std::string toString() const;
};

// Throws json::JsonReadError for a value of the wrong kind.
PresetCatalog parsePresetCatalog(const nlohmann::ordered_json& object);
RoutingPreset parseRoutingPreset(const nlohmann::ordered_json& object);
PresetBundle parsePresetBundle(const nlohmann::ordered_json& object);
PresetGeoPolicy parsePresetGeoPolicy(const nlohmann::ordered_json& value);
// None (with a warning) for text that is not a usable catalog.
std::optional<PresetCatalog> parsePresetCatalogText(std::string_view text, std::string_view source);

LocalizedTexts localizedTexts(const nlohmann::ordered_json& value);
std::string localizedPresetText(const LocalizedTexts& texts, std::string_view languageCode);
bool presetPlatformAllows(const std::vector<std::string>& platforms, const std::set<std::string>* override);

// Where the three copies are.
struct PresetCatalogSources {
  std::function<std::filesystem::path()> assetFile;
  std::function<std::filesystem::path()> cacheFile;
  std::string siteBaseUrl;  // the account web site; only "https://" addresses are asked
  std::vector<std::string> extraTrustedCaFiles;
};
PresetCatalogSources defaultPresetCatalogSources();
void setPresetCatalogSources(PresetCatalogSources sources);

struct PresetCatalogSource {
  std::int64_t bundledVersion = 0;
  std::string source;  // "bundled", "cache" or "server"
  std::int64_t versionInUse = 0;
  bool operator==(const PresetCatalogSource&) const = default;
};
std::optional<PresetCatalogSource> presetCatalogSource();
// "Presets: v<n> from <source> (bundled v<m>)", or "Presets: not loaded this run".
std::string presetCatalogDiagnosticsLine();

async::Future<PresetCatalog> loadPresetCatalog();
async::Future<PresetCatalog> loadPresetCatalog(PresetCatalogSources sources);

extern const state::Provider<async::Future<PresetCatalog>> presetCatalogProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PresetGeoPolicy);
