// The three copies of the catalog: the shipped asset, the cache file and the site's copy
// served over loopback HTTPS with a CA only this test trusts.
#include "features/routing/presets/preset_catalog.h"
#include "qv_build_paths.h"
#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include "support/app_log_lines.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Makes a minimal catalog whose preset has a domain, because a preset without targets would be
// filtered out. Without the preset the catalog is valid but empty.
std::string catalogText(int version, bool withPreset = true) {
  OJson doc = {{"version", version}, {"presets", OJson::array()}};
  if (withPreset) {
    doc["presets"].push_back({{"presetId", fmt::format("p{}", version)},
                              {"category", {{"id", "c"}, {"name", "C"}, {"action", "vpn"}, {"domains", {"example.org"}}}}});
  }
  return doc.dump();
}


// Gives each test its own directory and HTTPS site. The directory is declared before the two paths
// because they are initialized from it.
class PresetCatalogTest : public testing::Test {
 protected:
  files::TempDir dir{"qv-presets-"};
  test::LoopbackServer site{test::LoopbackServer::Options{.https = true}};
  fs::path asset = dir.path() / "asset.json";
  fs::path cache = dir.path() / "routing_presets_cache.json";

  void SetUp() override { resetAppLogForTests(); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load
  // reads it. Earlier content is replaced.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Without the site the base address is empty, which makes the fetch give up before sending a
  // request.
  PresetCatalogSources sources(bool withSite = true) {
    PresetCatalogSources s;
    s.assetFile = [p = asset] { return p; };
    s.cacheFile = [p = cache] { return p; };
    s.siteBaseUrl = withSite ? site.url("/") : "";
    // The loopback certificate is accepted only because its CA is passed along here.
    s.extraTrustedCaFiles = {site.caFile()};
    return s;
  }
  // Runs the main loop until the load is done. The 20 s limit leaves room for the client's own 4 s
  // and 6 s timeouts.
  PresetCatalog load(bool withSite = true) { return async::runUntil(loadPresetCatalog(sources(withSite)), std::chrono::seconds(20)); }
};

// Each row gives the versions of the three copies; a server value of 0 stands for a 404 answer.
TEST_F(PresetCatalogTest, NewestUsableCopyWins) {
  struct Case {
    int asset, cache, server;
    bool serverEmpty;
    std::string source;
    int inUse;
  } cases[] = {
      {5, 5, 0, false, "bundled", 5},
      {5, 6, 0, false, "cache", 6},
      {5, 6, 7, false, "server", 7},
      {5, 6, 9, true, "cache", 6},  // a newer but empty server copy is neither used nor cached
      {5, 3, 4, false, "bundled", 5},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for each row, since the previous load may have replaced the cache
    // with the server's copy.
    write(asset, catalogText(c.asset));
    write(cache, catalogText(c.cache));
    site.on("GET", "/downloads/presets/routing_presets.json",
            c.server ? test::Reply::json(200, catalogText(c.server, !c.serverEmpty)) : test::Reply::text(404, ""));
    auto catalog = load();
    EXPECT_EQ(catalog.version, c.inUse) << c.asset << "/" << c.cache << "/" << c.server;
    EXPECT_EQ(presetCatalogSource()->source, c.source);
    EXPECT_EQ(presetCatalogSource()->bundledVersion, c.asset);
    // Only a usable server copy replaces the cache, whether or not it is the newest.
    auto cached = parsePresetCatalogText(files::readFile(cache), "cache");
    // In the last row server version 4 loses to bundled 5 but still replaces cached 3, so the file
    // must then hold 4.
    EXPECT_EQ(cached->version, c.server && !c.serverEmpty ? c.server : c.cache);
  }
  // Depends on the last row of the table, because the diagnostics describe the most recent load.
  EXPECT_EQ(presetCatalogDiagnosticsLine(), "Presets: v5 from bundled (bundled v5)");
}

TEST_F(PresetCatalogTest, DamagedCopiesAreSkippedWithAWarning) {
  write(asset, catalogText(2));
  // Valid JSON of the wrong kind, so it takes the branch that logs "not a JSON object" without an
  // exception.
  write(cache, "[1, 2]");
  auto catalog = load(false);
  EXPECT_EQ(catalog.version, 2);
  EXPECT_TRUE(test::appLogHas("preset catalog (cache) is not a JSON object — ignored"));
  // Decodes, then fails because "presets" is not an array. Version 8 would beat the bundled 2 if
  // the copy were accepted, and it must appear in the warning.
  write(cache, R"({"version": 8, "presets": {"not": "a list"}})");
  catalog = load(false);
  EXPECT_EQ(catalog.version, 2);
  EXPECT_TRUE(test::appLogHas("preset catalog (cache, v8) unparseable (JsonTypeError) — ignored"));
  // Now neither local copy is usable and no site is asked, yet the load still completes, with the
  // default catalog of version 0.
  fs::remove(asset);
  catalog = load(false);
  EXPECT_EQ(catalog.version, 0);
  EXPECT_TRUE(test::appLogHas("bundled preset catalog unreadable: "));
}

TEST_F(PresetCatalogTest, PlainHttpSiteIsNeverAsked) {
  test::LoopbackServer plain;
  // Version 50 would win over the bundled 1 if this server were asked, so both the version and the
  // request count would reveal a request.
  plain.on("GET", "/downloads/presets/routing_presets.json", test::Reply::json(200, catalogText(50)));
  write(asset, catalogText(1));
  auto s = sources();
  s.siteBaseUrl = plain.url("/");
  auto catalog = async::runUntil(loadPresetCatalog(s), std::chrono::seconds(20));
  EXPECT_EQ(catalog.version, 1);
  EXPECT_EQ(plain.requestCount(), 0u);
}

// Covers one reason for dropping per entry, so a failure points to a single filter.
TEST(PresetCatalogParsing, FiltersAndPolicies) {
  auto catalog = parsePresetCatalog(OJson::parse(R"({
    "presets": [
      {"presetId": "twitch-proxy", "platforms": ["windows"], "category": {"domains": ["geosite:twitch"]}},
      {"presetId": "youtube-proxy", "platforms": [], "name": "Ютуб", "category": {"domains": ["geosite:youtube"]}},
      {"presetId": "apps-only", "category": {"apps": ["firefox"], "domains": []}},
      {"presetId": "linux-apps", "category": {"apps": {"linux": ["firefox"], "windows": ["f.exe"]}}},
      {"presetId": "torrent-direct", "category": {"domains": ["x"]}}
    ],
    "bundles": [
      {"bundleId": "recommended-ru", "presetIds": ["youtube-proxy"]},
      {"bundleId": "dead", "presetIds": ["twitch-proxy"]},
      {"bundleId": "ok", "presetIds": ["torrent-direct", " youtube-proxy ", null]}
    ]})"));
  // Three of the five are dropped: the first lists only Windows although its override admits
  // Linux, "apps-only" has a plain list that names no platform, and "torrent-direct" is always
  // excluded. ASSERT stops the test before the indexing below.
  ASSERT_EQ(catalog.presets.size(), 2u);
  EXPECT_EQ(catalog.presets[0].presetId, "youtube-proxy");
  EXPECT_EQ(catalog.presets[0].presetVersion, 1);
  EXPECT_EQ(catalog.presets[0].name, (LocalizedTexts{{"ru", "Ютуб"}}));
  EXPECT_EQ(catalog.presets[1].category.apps.items(), std::vector<std::string>{"firefox"});
  // "recommended-ru" falls to its android-only override even though its preset survived, and
  // "dead" refers only to a dropped preset. The remaining bundle loses its torrent and null
  // entries and has its other id trimmed.
  ASSERT_EQ(catalog.bundles.size(), 1u);
  EXPECT_EQ(catalog.bundles[0].presetIds, std::vector<std::string>{"youtube-proxy"});
  EXPECT_EQ(catalog.version, 0);

  // The bare string "latest" gives hold because only an object can carry a mode, and the 11-digit
  // tag shows a pinned policy falling back to hold.
  struct Case {
    const char* geo;
    PresetGeoPolicy want;
  } cases[] = {
      {"null", {GeoUpdateMode::latest, ""}},
      {R"("latest")", {GeoUpdateMode::hold, ""}},
      {R"({"mode": "bundled"})", {GeoUpdateMode::bundled, ""}},
      {R"({"mode": "pinned", "tag": "20250101000"})", {GeoUpdateMode::hold, ""}},
      {R"({"mode": "pinned", "tag": "202501010000"})", {GeoUpdateMode::pinned, "202501010000"}},
      {R"({"mode": "sometimes"})", {GeoUpdateMode::hold, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePresetGeoPolicy(OJson::parse(c.geo)), c.want) << c.geo;
  // Russian is preferred to English when the requested language is missing, although "en" sorts
  // first in the map.
  EXPECT_EQ(localizedPresetText({{"en", "E"}, {"ru", "R"}}, "de"), "R");
  EXPECT_EQ(localizedPresetText({{"fr", "F"}}, "de"), "F");
}

// Runs the real asset from the source tree through the same parser, so an edit that breaks its
// types or leaves nothing for Linux fails here.
TEST(PresetCatalogParsing, ShippedCatalogIsUsable) {
  auto text = files::readFile(fs::path(QV_SOURCE_DIR) / "assets/routing/routing_presets.json");
  auto catalog = parsePresetCatalogText(text, "bundled");
  ASSERT_TRUE(catalog);
  EXPECT_GT(catalog->version, 0);
  EXPECT_FALSE(catalog->isEmpty());
  for (const auto& b : catalog->bundles) EXPECT_NE(b.bundleId, "recommended-ru");
  for (const auto& p : catalog->presets) EXPECT_NE(p.presetId, "torrent-direct");
}

}  // namespace
}  // namespace qv
