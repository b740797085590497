/*
 * Builds the catalog of routing presets and bundles that a Linux client offers. Loading parses the
 * bundled file and the cache file, takes the higher version, then asks the site and switches only
 * to a strictly newer copy that isn't empty. Parsing narrows each copy to what applies on Linux,
 * presets before bundles, because a bundle is kept only if one of its presets was. The configured
 * sources and the record of the last load are process-wide and share one mutex, which is never
 * held while a load waits.
 */
#include "features/routing/presets/preset_catalog.h"

#include "core/config/geo/geo_database_set.h"
#include "features/routing/profile/routing_profile_json.h"
#include "platform/files/files.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

namespace qv {
namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kTag = "vpn-routing";
constexpr std::string_view kSitePath = "/downloads/presets/routing_presets.json";

// Platforms per preset id, checked in addition to the list in the catalog itself. An id without an
// entry is governed by its own list alone.
const std::map<std::string, std::set<std::string>>& presetOverrides() {
  static const std::map<std::string, std::set<std::string>> m = {
      {"browsers-proxy", {"windows", "linux"}},
      {"messengers-proxy", {"windows", "linux"}},
      {"youtube-proxy", {"windows", "linux"}},
      {"twitch-proxy", {"windows", "linux"}},
  };
  return m;
}
// The same kind of table for bundle ids. Its android-only entry keeps "recommended-ru" out of the
// result here, whatever platforms the catalog gives that bundle.
const std::map<std::string, std::set<std::string>>& bundleOverrides() {
  static const std::map<std::string, std::set<std::string>> m = {
      {"recommended-selective", {"windows", "linux"}},
      {"recommended-ru", {"android"}},
  };
  return m;
}
// The pointer leads into a static table and so stays valid. nullptr means that no override exists,
// which is different from an override that excludes Linux.
const std::set<std::string>* overrideFor(const std::map<std::string, std::set<std::string>>& table, const std::string& id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

const char* kindName(const OJson& v) { return v.type_name(); }

// The member when present and not null; none otherwise.
const OJson* member(const OJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Reads a whole number, or none when the key is missing or null. A fraction is cut toward zero, so
// 2.9 gives 2 and -2.9 gives -2; a value of another kind throws.
std::optional<std::int64_t> optionalInteger(const OJson& object, const char* key) {
  const OJson* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw json::JsonTypeError(key, "number", kindName(*v));
  const double d = v->get<double>();
  // The range is checked before any conversion, since casting a double outside the int64 range is
  // undefined. The limit lies a little below 2^63 (about 9.22e18), so a huge unsigned number is
  // rejected too instead of wrapping to a negative one.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e18) throw json::JsonRangeError(key, "out of range");
  // Integers are read directly, not through the double, which cannot hold every value above 2^53
  // exactly.
  return v->is_number_integer() ? v->get<std::int64_t>() : static_cast<std::int64_t>(std::trunc(d));
}
std::optional<std::string> optionalText(const OJson& object, const char* key) {
  const OJson* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw json::JsonTypeError(key, "string", kindName(*v));
  return v->get<std::string>();
}
std::optional<bool> optionalBool(const OJson& object, const char* key) {
  const OJson* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw json::JsonTypeError(key, "bool", kindName(*v));
  return v->get<bool>();
}
const OJson* optionalArray(const OJson& object, const char* key) {
  const OJson* v = member(object, key);
  if (!v) return nullptr;
  if (!v->is_array()) throw json::JsonTypeError(key, "array", kindName(*v));
  return v;
}
// Values that aren't strings become their JSON text, so 5 gives "5" and true gives "true".
std::string asText(const OJson& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
// Collects the trimmed entries in their original order and keeps duplicates. Null and blank
// entries are skipped, but a member that is not an array throws.
std::vector<std::string> textList(const OJson& object, const char* key, bool dropTorrent = false) {
  std::vector<std::string> out;
  if (const OJson* a = optionalArray(object, key)) {
    for (const auto& item : *a) {
      if (item.is_null()) continue;
      std::string t(text::trim(asText(item)));
      // Compared after trimming, so " torrent-direct " is dropped as well.
      if (t.empty() || (dropTorrent && t == "torrent-direct")) continue;
      out.push_back(std::move(t));
    }
  }
  return out;
}

// Guards lastSource() and configuredSources(). Those accessors hand out bare references and don't
// lock, so the caller must hold this mutex for as long as it uses them.
std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}
// Empty until a load has run to its end.
std::optional<PresetCatalogSource>& lastSource() {
  static std::optional<PresetCatalogSource> s;
  return s;
}
// Filled with the defaults on first use, so no setup call is needed before the first load.
PresetCatalogSources& configuredSources() {
  static PresetCatalogSources s = defaultPresetCatalogSources();
  return s;
}

// On Linux this link names the running binary, so the assets are found whatever directory the
// program was started from. The working directory is only the fallback when the link can't be
// read.
fs::path executableDirectory() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}
}  // namespace

std::string_view toString(GeoUpdateMode mode) {
  switch (mode) {
    case GeoUpdateMode::latest: return "latest";
    case GeoUpdateMode::hold: return "hold";
    case GeoUpdateMode::pinned: return "pinned";
    case GeoUpdateMode::bundled: return "bundled";
  }
  // Reached only by a value outside the enumerators.
  return "hold";
}

std::string RoutingPreset::toString() const {
  return DataString("RoutingPreset")
      .field("presetId", presetId)
      .field("presetVersion", presetVersion)
      .field("name", name)
      .field("description", description)
      .field("category", category)
      .field("recommendedDefaultDirect", recommendedDefaultDirect)
      .field("platforms", platforms)
      .str();
}
std::string PresetBundle::toString() const {
  return DataString("PresetBundle")
      .field("bundleId", bundleId)
      .field("name", name)
      .field("description", description)
      .field("presetIds", presetIds)
      .field("defaultDirect", defaultDirect)
      .field("platforms", platforms)
      .str();
}
std::string PresetCatalog::toString() const {
  return DataString("PresetCatalog").field("version", version).field("presets", presets).field("bundles", bundles).field("geo", geo).str();
}

// A plain string is taken as the Russian text, so "X" gives {"ru": "X"}. Null members are left
// out, and a value that is neither string nor object gives an empty map.
LocalizedTexts localizedTexts(const OJson& value) {
  LocalizedTexts out;
  if (value.is_string()) {
    out["ru"] = value.get<std::string>();
  } else if (value.is_object()) {
    for (const auto& [k, v] : value.items())
      if (!v.is_null()) out[k] = asText(v);
  }
  return out;
}

// Tries the requested language, then Russian, then English, then the first entry in key order.
// With only "fr" present, a request for "de" returns the French text; an empty map gives an empty
// string.
std::string localizedPresetText(const LocalizedTexts& texts, std::string_view languageCode) {
  for (std::string_view code : {languageCode, std::string_view("ru"), std::string_view("en")}) {
    auto it = texts.find(std::string(code));
    if (it != texts.end()) return it->second;
  }
  return texts.empty() ? std::string() : texts.begin()->second;
}

// An override can only exclude: one that names Linux still leaves the decision to the item's own
// list. An empty list means no restriction.
bool presetPlatformAllows(const std::vector<std::string>& platforms, const std::set<std::string>* override) {
  if (override && !override->contains("linux")) return false;
  if (platforms.empty()) return true;
  return std::find(platforms.begin(), platforms.end(), "linux") != platforms.end();
}

// A missing policy means latest, while one that is present but not understood means hold, so a
// malformed policy never turns updates on.
PresetGeoPolicy parsePresetGeoPolicy(const OJson& value) {
  if (value.is_null()) return {GeoUpdateMode::latest, ""};
  if (!value.is_object()) return {GeoUpdateMode::hold, ""};
  const auto mode = value.value("mode", OJson());
  if (mode == "latest") return {GeoUpdateMode::latest, ""};
  if (mode == "hold") return {GeoUpdateMode::hold, ""};
  if (mode == "bundled") return {GeoUpdateMode::bundled, ""};
  if (mode == "pinned") {
    const auto tag = value.value("tag", OJson());
    // Pinned needs a valid release tag. With a tag one digit short the result is hold with an
    // empty tag.
    if (tag.is_string() && isGeoReleaseTag(tag.get<std::string>())) return {GeoUpdateMode::pinned, tag.get<std::string>()};
  }
  return {GeoUpdateMode::hold, ""};
}

// Expects a JSON object. A member of the wrong kind throws, which makes parsePresetCatalog fail as
// a whole instead of skipping the one preset.
RoutingPreset parseRoutingPreset(const OJson& object) {
  RoutingPreset p;
  const OJson* category = member(object, "category");
  if (category && category->is_object()) {
    OJson copy = *category;
    OJson apps = OJson::array();
    // Only this platform's applications: a plain list names no platform, so it adds none.
    if (const OJson* a = member(*category, "apps"); a && a->is_object()) {
      if (auto it = a->find("linux"); it != a->end() && it->is_array()) apps = *it;
    }
    // Written even when the list is empty, so the category parser gets a plain array and never the
    // per-platform object.
    copy["apps"] = apps;
    p.category = parseRoutingCategory(copy);
  }
  p.presetId = std::string(text::trim(optionalText(object, "presetId").value_or("")));
  p.presetVersion = optionalInteger(object, "presetVersion").value_or(1);
  p.name = localizedTexts(object.value("name", OJson()));
  p.description = localizedTexts(object.value("description", OJson()));
  p.recommendedDefaultDirect = optionalBool(object, "recommendedDefaultDirect");
  p.platforms = textList(object, "platforms");
  return p;
}

PresetBundle parsePresetBundle(const OJson& object) {
  PresetBundle b;
  b.bundleId = std::string(text::trim(optionalText(object, "bundleId").value_or("")));
  b.name = localizedTexts(object.value("name", OJson()));
  b.description = localizedTexts(object.value("description", OJson()));
  b.presetIds = textList(object, "presetIds", true);
  b.defaultDirect = optionalBool(object, "defaultDirect");
  b.platforms = textList(object, "platforms");
  return b;
}

// Unwanted entries are dropped silently, but a wrongly typed member throws. The result may be
// empty; callers check that themselves.
PresetCatalog parsePresetCatalog(const OJson& object) {
  if (!object.is_object()) throw json::JsonTypeError("", "object", kindName(object));
  PresetCatalog c;
  std::set<std::string> taken;
  if (const OJson* presets = optionalArray(object, "presets")) {
    for (const auto& item : *presets) {
      if (!item.is_object()) continue;
      RoutingPreset p = parseRoutingPreset(item);
      if (p.presetId == "torrent-direct") continue;
      if (!presetPlatformAllows(p.platforms, overrideFor(presetOverrides(), p.presetId))) continue;
      // Checked after the applications were narrowed to Linux, so a preset that lists only Windows
      // applications and no domains is dropped here.
      if (p.category.apps.empty() && p.category.domains.empty()) continue;
      // Only ids that passed every filter are recorded, for the bundle check below.
      taken.insert(p.presetId);
      c.presets.push_back(std::move(p));
    }
  }
  // A catalog without a version counts as 0, so it can't replace a copy with a positive version.
  c.version = optionalInteger(object, "version").value_or(0);
  c.geo = parsePresetGeoPolicy(object.value("geo", OJson()));
  if (const OJson* bundles = optionalArray(object, "bundles")) {
    for (const auto& item : *bundles) {
      if (!item.is_object()) continue;
      PresetBundle b = parsePresetBundle(item);
      if (!presetPlatformAllows(b.platforms, overrideFor(bundleOverrides(), b.bundleId))) continue;
      // One surviving preset is enough, and the ids of dropped presets stay in the bundle's list.
      // A bundle with no ids is dropped too.
      if (std::none_of(b.presetIds.begin(), b.presetIds.end(), [&](const std::string& id) { return taken.contains(id); })) continue;
      c.bundles.push_back(std::move(b));
    }
  }
  return c;
}

std::optional<PresetCatalog> parsePresetCatalogText(std::string_view textIn, std::string_view source) {
  // Declared outside the try block so that the handler can still read the version from a document
  // that decoded but failed a later check.
  OJson doc;
  bool decoded = false;
  try {
    doc = OJson::parse(textIn);
    decoded = true;
    if (!doc.is_object()) {
      appLogWrite(kTag, fmt::format("preset catalog ({}) is not a JSON object — ignored", source), AppLogLevel::warning);
      return std::nullopt;
    }
    return parsePresetCatalog(doc);
  } catch (const std::exception& e) {
    std::string version;
    // Adds the version to the warning when it is known: a cached copy marked 8 is reported as
    // "cache, v8".
    if (decoded && doc.is_object() && doc.contains("version")) version = ", v" + asText(doc["version"]);
    appLogWrite(kTag, fmt::format("preset catalog ({}{}) unparseable ({}) — ignored", source, version, errorTypeName(e)),
                AppLogLevel::warning);
    return std::nullopt;
  }
}

// The paths are callbacks, so they are worked out at each load and not when the sources are
// stored.
PresetCatalogSources defaultPresetCatalogSources() {
  PresetCatalogSources s;
  s.assetFile = [] { return executableDirectory() / "data" / QV_ASSET_FOLDER / "assets" / "routing" / "routing_presets.json"; };
  s.cacheFile = [] { return geoDirectories().applicationSupportDirectory() / "routing_presets_cache.json"; };
  s.siteBaseUrl = "https://my.quorvane.com";
  return s;
}

// Affects later loads only; a load already started works on its own copy.
void setPresetCatalogSources(PresetCatalogSources sources) {
  std::lock_guard lock(stateMutex());
  configuredSources() = std::move(sources);
}

std::optional<PresetCatalogSource> presetCatalogSource() {
  std::lock_guard lock(stateMutex());
  return lastSource();
}

std::string presetCatalogDiagnosticsLine() {
  auto s = presetCatalogSource();
  if (!s) return "Presets: not loaded this run";
  return fmt::format("Presets: v{} from {} (bundled v{})", s->versionInUse, s->source, s->bundledVersion);
}

namespace {

// Takes the sources by value because the coroutine uses them again after its suspension. None
// means there is nothing to use from the site, and the loader then stays with its local copy.
async::Future<std::optional<PresetCatalog>> fetchServerCatalog(PresetCatalogSources sources) {
  const std::string base(text::trim(sources.siteBaseUrl));
  if (base.empty() || !base.starts_with("https://")) co_return std::nullopt;
  http::ClientOptions options;
  options.connectTimeout = 4s;
  options.receiveTimeout = 6s;
  options.responseType = http::ResponseType::text;
  options.extraTrustedCaFiles = sources.extraTrustedCaFiles;
  auto client = std::make_shared<http::Client>(options);
  http::Response response;
  try {
    auto fetching = client->get(http::joinUrl(base, kSitePath));
    response = co_await fetching;
  } catch (const http::HttpError& e) {
    client->cancelAll();
    appLogWrite(kTag, fmt::format("preset catalog fetch failed (using local): {}", e.what()), AppLogLevel::debug);
    co_return std::nullopt;
  }
  client->cancelAll();
  // Returns early so that an empty body isn't logged as a damaged catalog.
  if (response.body.empty()) co_return std::nullopt;
  auto parsed = parsePresetCatalogText(response.body, "server");
  // Any copy with content is cached, even one older than the bundled catalog; the loader compares
  // versions again on the next run. An empty one must not overwrite a useful cache.
  if (parsed && !parsed->isEmpty()) {
    try {
      // Stores the body as received, so the cache goes through the same parser and filters when it
      // is read back. If writing fails, the parsed catalog is still returned.
      files::writeFileAtomically(sources.cacheFile(), response.body);
    } catch (const std::exception& e) {
      appLogWrite(kTag, fmt::format("preset catalog not cached ({})", errorTypeName(e)), AppLogLevel::warning);
    }
  }
  co_return parsed;
}

}  // namespace

async::Future<PresetCatalog> loadPresetCatalog() {
  PresetCatalogSources sources;
  {
    // Only the copy is made under the lock, which is released before the load starts.
    std::lock_guard lock(stateMutex());
    sources = configuredSources();
  }
  return loadPresetCatalog(std::move(sources));
}

// Damage to either local file costs only a warning and leaves that copy as an empty catalog of
// version 0.
async::Future<PresetCatalog> loadPresetCatalog(PresetCatalogSources sources) {
  PresetCatalog asset;
  try {
    asset = parsePresetCatalogText(files::readFile(sources.assetFile()), "bundled").value_or(PresetCatalog{});
  } catch (const std::exception& e) {
    appLogWrite(kTag, fmt::format("bundled preset catalog unreadable: {}", e.what()), AppLogLevel::warning);
  }
  PresetCatalog cached;
  try {
    const fs::path cache = sources.cacheFile();
    // A cache that doesn't exist yet is normal and is not logged.
    if (auto body = files::readFileIfExists(cache)) cached = parsePresetCatalogText(*body, "cache").value_or(PresetCatalog{});
  } catch (const std::exception& e) {
    appLogWrite(kTag, fmt::format("cached preset catalog unreadable ({}) — using bundled", errorTypeName(e)), AppLogLevel::warning);
  }
  // A tie goes to the bundled copy: 5 against 5 gives "bundled", 5 against 6 gives "cache".
  const bool assetBest = asset.version >= cached.version;
  PresetCatalog inUse = assetBest ? asset : cached;
  std::string source = assetBest ? "bundled" : "cache";
  auto fetching = fetchServerCatalog(sources);
  // The result waits for the site's answer even when a local copy is at hand; the client's
  // timeouts limit connecting to 4 s and receiving to 6 s.
  std::optional<PresetCatalog> server = co_await fetching;
  // Strictly newer, so a server copy of the version already in use changes nothing.
  if (server && server->version > inUse.version && !server->isEmpty()) {
    appLogWrite(kTag, fmt::format("preset catalog: using server v{} (bundled v{})", server->version, asset.version),
                AppLogLevel::debug);
    inUse = *server;
    source = "server";
  }
  {
    // Recorded after the choice is final, with all three values stored together, so readers never
    // see a mix of two loads. When loads overlap, the last to finish is the one reported.
    std::lock_guard lock(stateMutex());
    lastSource() = PresetCatalogSource{asset.version, source, inUse.version};
  }
  co_return inUse;
}

// The header's extern declaration gives this const object external linkage. The configured sources
// are read when the provider runs, so they must be set before that to count.
const state::Provider<async::Future<PresetCatalog>> presetCatalogProvider =
    state::provider([](state::Ref&) { return loadPresetCatalog(); });

}  // namespace qv
