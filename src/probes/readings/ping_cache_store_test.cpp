/*
 * Checks the ping cache against a real settings file in a private folder, with the clock and the
 * key under the test's control. The usual path is to save a sweep, change one thing (the list, the
 * stored text, the key or the time) and count what a load gives back. With three locations, 3
 * means all fitted, 2 means one entry was refused alone, and 0 means the whole document was
 * refused. The remaining tests cover removal of the stored text and the warnings that failures
 * leave in the log.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "locations/model/location_samples_testing.h"
#include "platform/async/async_test_support.h"
#include "probes/readings/location_signatures.h"
#include "probes/readings/ping_cache_store.h"
#include "probes/readings/ping_cache_testing.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

using testing_samples::keyOf;
using testing_samples::realityLocation;

// The helpers make a new cache object for each call over the same settings store, so a load sees
// stored text and not the memory of the object that saved it. The key defaults to one fixed value,
// which lets a test pass another key, or none, for a single step.
class PingCacheTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Some tests count log lines, so lines from an earlier test must not remain.
    resetAppLogForTests();
    list = testing_samples::threeLocations();
    // A known password lets one test search the stored text for it and another change it.
    list[1].password = "hunter2";
  }
  std::shared_ptr<PingCacheStore> cache(std::optional<CacheKey> key = keyOf(7)) {
    return testing_samples::pingCacheOver(prefs, std::move(key));
  }
  void save(const std::vector<LocationEntry>& entries, ReadingsMapPtr readings, std::optional<CacheKey> key = keyOf(7)) {
    async::runUntil(cache(std::move(key))->savePingCache(locationSetSignatureText(entries), std::move(readings), entries));
    // The file write is awaited here, so a test may reopen the file straight after a save.
    async::runUntil(prefs->whenPersisted());
  }
  ReadingsMap load(const std::vector<LocationEntry>& entries, std::optional<CacheKey> key = keyOf(7)) {
    return async::runUntil(cache(std::move(key))->loadPingCache(locationSetSignatureText(entries), entries));
  }
  // Amsterdam gets the config success, which is stored as level core; the other two are stored as
  // transport. Both levels thus pass through a save.
  ReadingsMapPtr measuredAll(async::WallTime at) {
    auto map = std::make_shared<ReadingsMap>();
    (*map)["Amsterdam"] = configSuccess("ams.example", 443, 41, at);
    (*map)["Berlin"] = transportSuccess("ber.example", 443, 52, at);
    (*map)["Chicago"] = transportSuccess("chi.example", 443, 63, at);
    return map;
  }
  std::optional<std::string> stored() const { return prefs->getString(settings::pingCache.key); }

  async::TestClock clock;
  // Declared before the store, whose initializer opens a file in this folder.
  testing_samples::PrivateFolder folder;
  std::shared_ptr<prefs::PrefsStore> prefs = testing_samples::openPrefs(folder);
  std::vector<LocationEntry> list;
};

// Follows one sweep through both directions: first the stored JSON is read field by field, then
// the loaded readings are compared whole. Chicago is replaced by a failure and a name off the list
// is added, so two of the four readings remain.
TEST_F(PingCacheTest, SavedReadingsComeBackWithTheirTimeLevelAndTheCurrentEndpoint) {
  // The extra 1234 microseconds make the rounding visible: 1 millisecond of them is stored and 234
  // microseconds are lost.
  const auto at = clock.now() + 1234us;
  auto readings = std::make_shared<ReadingsMap>(*measuredAll(at));
  (*readings)["Chicago"] = transportFailure("chi.example", 443, PingFailureKind::refused, "socket error 111", at);
  (*readings)["Gone"] = transportSuccess("gone.example", 443, 9, at);
  save(list, readings);

  const auto document = nlohmann::json::parse(*stored());
  EXPECT_EQ(document["v"], 2);
  EXPECT_EQ(document["sig"], sha256Hex(locationSetSignatureText(list)));
  EXPECT_EQ(document["e"].size(), 2u);  // failures and names off the list are not kept
  EXPECT_EQ(document["e"]["Amsterdam"]["ms"], 41);
  EXPECT_EQ(document["e"]["Amsterdam"]["at"], std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count());
  EXPECT_EQ(document["e"]["Amsterdam"]["lvl"], "core");
  EXPECT_EQ(document["e"]["Berlin"]["lvl"], "transport");
  // The fingerprint gives nothing of the entry away: no plain hash of its text, no password.
  EXPECT_EQ(stored()->find(sha256Hex(entryJsonText(list[1]))), std::string::npos);
  EXPECT_EQ(stored()->find("hunter2"), std::string::npos);
  EXPECT_EQ(document["e"]["Berlin"]["cfg"], pingCacheEntryFingerprint(keyOf(7), list[1]));

  clock.advance(10min);
  const ReadingsMap loaded = load(list);
  ASSERT_EQ(loaded.size(), 2u);
  // The expected time is the rounded one, since the microseconds cannot come back from the file.
  const auto floorAt = async::WallTime(std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()));
  EXPECT_EQ(*loaded.at("Amsterdam"), *restoredReading("ams.example", 443, 41, floorAt, PingProbeLevel::core));
  EXPECT_EQ(*loaded.at("Berlin"), *restoredReading("ber.example", 443, 52, floorAt, PingProbeLevel::transport));
}

// Saving does not look at age, so all three readings are stored and only the load applies the
// limit. The ages of 59, 60 and 61 minutes enclose it.
TEST_F(PingCacheTest, ReadingsUpToAnHourOldAreRestored) {
  auto readings = std::make_shared<ReadingsMap>();
  (*readings)["Amsterdam"] = transportSuccess("ams.example", 443, 41, clock.now() - 59min);
  (*readings)["Berlin"] = transportSuccess("ber.example", 443, 52, clock.now() - 61min);
  (*readings)["Chicago"] = transportSuccess("chi.example", 443, 63, clock.now() - 60min);
  save(list, readings);
  const ReadingsMap loaded = load(list);
  EXPECT_EQ(loaded.count("Amsterdam"), 1u);
  EXPECT_EQ(loaded.count("Berlin"), 0u);
  EXPECT_EQ(loaded.count("Chicago"), 1u);  // exactly 60 minutes is not earlier than the limit
}

// Changes to a name, host or port, and added or removed locations, break the signature and restore
// 0. A change to another field leaves the signature alone and breaks one fingerprint, which
// restores 2.
TEST_F(PingCacheTest, ChangesOfTheListInvalidateAllOrOne) {
  save(list, measuredAll(clock.now()));
  struct Case {
    std::string what;
    std::function<void(std::vector<LocationEntry>&)> change;
    std::size_t restored;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](auto&) {}, 3},
      {"a location renamed", [](auto& l) { l[0].name = "Amsterdam 2"; }, 0},
      {"a port changed", [](auto& l) { l[2].port = 8443; }, 0},
      {"a host changed", [](auto& l) { l[1].host = "ber2.example"; }, 0},
      {"a location added", [](auto& l) { l.push_back(realityLocation("Dublin", "dub.example")); }, 0},
      {"a location removed", [](auto& l) { l.pop_back(); }, 0},
      {"one SNI changed", [](auto& l) { l[1].sni = "cdn.example"; }, 2},
      {"one password changed", [](auto& l) { l[1].password = "hunter3"; }, 2},
      {"a placeholder row added",
       [](auto& l) {
         // A panel row that cannot be dialled is left out of the signature text, so adding it
         // costs no reading.
         LocationEntry notice;
         notice.name = "Renew";
         notice.host = "0.0.0.0";
         notice.port = 1;
         l.push_back(notice);
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a copy of the saved list, so changes do not add up from case to case.
    // One save serves all cases because loading writes nothing.
    auto changed = list;
    c.change(changed);
    const ReadingsMap loaded = load(changed);
    EXPECT_EQ(loaded.size(), c.restored);
    if (c.what == "one SNI changed") {
      // A count of 2 alone would not show that the changed location is the one that was lost.
      EXPECT_EQ(loaded.count("Berlin"), 0u);
    }
  }
}

// Damage to the version, the signature or the outer shape restores 0, while damage inside Berlin's
// entry restores the other 2. Each case damages a fresh copy of the good document and writes it
// past the cache, straight into the settings store.
TEST_F(PingCacheTest, StoredTextsOfAnotherShapeRestoreNothing) {
  save(list, measuredAll(clock.now()));
  const auto good = nlohmann::ordered_json::parse(*stored());
  struct Case {
    std::string what;
    std::function<void(nlohmann::ordered_json&)> damage;
    std::size_t restored;
  };
  const std::vector<Case> cases = {
      {"version as text", [](auto& d) { d["v"] = "2"; }, 0},
      {"version 1", [](auto& d) { d["v"] = 1; }, 0},
      {"version 2.0", [](auto& d) { d["v"] = 2.0; }, 0},
      {"another signature", [](auto& d) { d["sig"] = sha256Hex("other"); }, 0},
      {"entries not an object", [](auto& d) { d["e"] = nlohmann::ordered_json::array(); }, 0},
      {"not an object", [](auto& d) { d = nlohmann::ordered_json::array({1, 2}); }, 0},
      {"one entry's ms as text", [](auto& d) { d["e"]["Berlin"]["ms"] = "52"; }, 2},
      {"one entry's time missing", [](auto& d) { d["e"]["Berlin"].erase("at"); }, 2},
      {"one entry's time far beyond any clock", [](auto& d) { d["e"]["Berlin"]["at"] = 18446744073709551615ull; }, 2},
      {"one entry not an object", [](auto& d) { d["e"]["Berlin"] = 5; }, 2},
      {"one entry's fingerprint a plain hash", [this](auto& d) { d["e"]["Berlin"]["cfg"] = sha256Hex(entryJsonText(list[1])); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = good;
    c.damage(document);
    async::runUntil(prefs->setString(settings::pingCache.key, document.dump()));
    EXPECT_EQ(load(list).size(), c.restored);
  }
  // The cases above are well-formed JSON and are refused by checks, not by exceptions, so none of
  // them may leave a warning.
  EXPECT_TRUE(test::appLogLinesWith("could not read the stored sweep").empty());

  // A text cut off in the middle fails in the parser itself, which is the path that does log.
  async::runUntil(prefs->setString(settings::pingCache.key, "{\"v\": 2, \"sig\""));
  EXPECT_TRUE(load(list).empty());
  const auto warned = test::appLogLinesWith("could not read the stored sweep");
  ASSERT_EQ(warned.size(), 1u);
  // A result of 0 means that the line begins with this text. The parser's own message follows it
  // and is not compared.
  EXPECT_EQ(warned[0].rfind("warning [ping] could not read the stored sweep (", 0), 0u) << warned[0];
  EXPECT_NE(warned[0].find(") — starting blank"), std::string::npos);
}

TEST_F(PingCacheTest, WithoutTheLocationCacheKeyNothingIsWrittenOrRestored) {
  save(list, measuredAll(clock.now()));
  const auto before = stored();
  ASSERT_TRUE(before.has_value());
  // The times are one second later, so the text would differ if this save had written anything.
  save(list, measuredAll(clock.now() + 1s), std::nullopt);
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(load(list, std::nullopt).empty());
  // Another key (a new installation's, or after sign-out) misses every entry.
  EXPECT_TRUE(load(list, keyOf(8)).empty());
  // The right key still restores everything, so the failed attempts left the stored text as it
  // was.
  EXPECT_EQ(load(list, keyOf(7)).size(), 3u);
}

// Saves a good sweep first, so that there is something to remove. None of the three readings that
// follow counts as an available, measured one.
TEST_F(PingCacheTest, ASweepWithoutASuccessRemovesTheKey) {
  save(list, measuredAll(clock.now()));
  ASSERT_TRUE(stored().has_value());
  auto failed = std::make_shared<ReadingsMap>();
  (*failed)["Amsterdam"] = transportFailure("ams.example", 443, PingFailureKind::timeout, "timeout", clock.now());
  (*failed)["Berlin"] = notMeasuredReading("ber.example", 443);
  (*failed)["Chicago"] = tunnelEvidenceReading("chi.example", 443, clock.now());
  // Without a key too: a removal reveals nothing.
  save(list, failed, std::nullopt);
  EXPECT_FALSE(stored().has_value());
  // Opens the file a second time, to show that the removal reached the disk and not only the store
  // in memory.
  EXPECT_FALSE(prefs::PrefsStore::openNow(prefs->file(), "qv")->contains(settings::pingCache.key));
}

TEST_F(PingCacheTest, AStoreThatCannotWriteIsLogged) {
  testing_samples::PrivateFolder other;
  prefs::PrefsOptions failing;
  // Throws just before the finished file would be moved into place, which stands for a full disk.
  failing.beforeRename = [](const std::filesystem::path&) { throw std::runtime_error("disk full"); };
  // The helpers use the fixture's store, so replacing it sends the next save to the failing one.
  prefs = testing_samples::openPrefs(other, failing);
  save(list, measuredAll(clock.now()));
  // The store reports the failure as a false result, so the line carries the cache's own wording
  // and not "disk full". Comparing the whole list also shows that it is logged once.
  EXPECT_EQ(test::appLogLinesWith("could not persist the sweep"),
            std::vector<std::string>{
                "warning [ping] could not persist the sweep (the settings file could not be written) — next launch starts blank"});
}

}  // namespace
}  // namespace qv
