/*
 * Checks the name walk on images built in memory, then the folder, active-set and provider paths
 * on files in temporary folders. The images come from geo_test_files.h, so each entry carries a
 * sub-message behind its name that the walk has to step over. Tests that touch files share a
 * fixture which resets the log and the geo database state, since both live outside the test
 * objects. Asynchronous results are obtained through async::runUntil.
 */
#include "core/config/geo/geo_tag_catalog.h"

#include "core/config/geo/geo_database_set.h"
#include "core/config/geo/geo_providers.h"
#include "core/config/geo/geo_test_files.h"
#include "core/config/geo/test_printing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include "support/app_log_lines.h"

namespace qv {
namespace {

using geo_test::appendField;
using geo_test::appendVarint;
using geo_test::geoEntry;
using geo_test::geoImage;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

std::vector<std::string> namesOf(std::string_view bytes) { return geoTagNamesOf(bytes).names(); }


// "cn" and "CN" become the same name once upper-cased, so the second adds nothing and the first
// keeps its place.
TEST(GeoTagNamesTest, ReadsNamesInFileOrderUpperCasedOnce) {
  EXPECT_THAT(namesOf(geoImage({"cn", "Category-Ads-All", "private", "CN"})),
              ElementsAre("CN", "CATEGORY-ADS-ALL", "PRIVATE"));
  EXPECT_THAT(namesOf(""), IsEmpty());
}

// A length of 300 takes two varint bytes, AC 02, in the name field; the entry around it is longer
// still and needs two as well. Reading "RU" afterwards proves that both lengths were consumed in
// full.
TEST(GeoTagNamesTest, NamesLongerThanOneVarintByte) {
  const std::string longName(300, 'x');
  EXPECT_THAT(namesOf(geoImage({longName, "ru"})), ElementsAre(std::string(300, 'X'), "RU"));
}

TEST(GeoTagNamesTest, DamagedImagesYieldWhatCameBeforeTheDamage) {
  const std::string good = geoImage({"cn", "ru"});

  // Cut inside the last entry: the walk stops there.
  EXPECT_THAT(namesOf(good.substr(0, good.size() - 3)), ElementsAre("CN"));
  // A foreign byte where the next entry should start: stop.
  EXPECT_THAT(namesOf(good + "\x12\x01x" + geoImage({"us"})), ElementsAre("CN", "RU"));
  // Not a database at all.
  EXPECT_THAT(namesOf("PK\x03\x04garbage"), IsEmpty());

  // A length varint running past 64 bits, or past the end of the file.
  EXPECT_THAT(namesOf(good + "\x0A" + std::string(11, '\xFF')), ElementsAre("CN", "RU"));
  // All 64 bits set is a well-formed ten-byte varint, so readVarint accepts it and the check
  // against the remaining bytes has to reject it.
  std::string huge = good + "\x0A";
  appendVarint(huge, ~std::uint64_t{0});
  EXPECT_THAT(namesOf(huge), ElementsAre("CN", "RU"));
  // Here the tag is the last byte, so there is no length to read at all.
  EXPECT_THAT(namesOf(good + "\x0A"), ElementsAre("CN", "RU"));
}

// Damage inside an entry differs from damage between entries: the outer length still tells where
// the next one starts, so "ru" must be found after three bad entries.
TEST(GeoTagNamesTest, EntriesWithoutAReadableNameAreSkippedAndTheWalkGoesOn) {
  std::string image = geoImage({"cn"});
  appendField(image, 1, "");  // an empty entry
  std::string otherFirst;
  appendField(otherFirst, 2, "no-name-first");
  appendField(image, 1, otherFirst);
  // The name claims 0x7F = 127 bytes where two remain. The literal is split because "ab" would
  // otherwise be read as further digits of the hex escape.
  std::string overlong = "\x0A\x7F" "ab";  // name length beyond its entry
  appendField(image, 1, overlong);
  image += geoImage({"ru"});
  EXPECT_THAT(namesOf(image), ElementsAre("CN", "RU"));
}

TEST(GeoTagNamesTest, RandomBytesNeverCrash) {
  // The fixed seed gives mt19937 the same sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(20261219);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string good = geoImage({"cn", "ru", "private"});
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    // Flip a few bytes of a valid image, so the walk gets deep before it meets the damage.
    for (int flips = 0; flips < 4; ++flips) bytes[static_cast<std::size_t>(byte(random)) % bytes.size()] = static_cast<char>(byte(random));
    // The new length lies between 0 and the full size, so both cut and whole images are walked.
    bytes.resize(static_cast<std::size_t>(byte(random)) % (bytes.size() + 1));
    const auto names = geoTagNamesOf(bytes);
    EXPECT_LE(names.size(), 3u);
  }
}

// Resetting the geo state before and after each test keeps the folders set in one test from
// reaching another. The temporary folders are members, so they exist before SetUp and last through
// TearDown.
class GeoCatalogFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    resetAppLogForTests();
    resetGeoDatabaseStateForTests();
  }
  void TearDown() override { resetGeoDatabaseStateForTests(); }

  files::TempDir install_{"geo-install-"};
  files::TempDir support_{"geo-support-"};
};

TEST_F(GeoCatalogFilesTest, CatalogueOfAFolderReadInAWorker) {
  geo_test::writeBytes(install_.path() / "geosite.dat", geoImage({"cn", "category-ads-all"}));
  geo_test::writeBytes(install_.path() / "geoip.dat", geoImage({"ru", "private"}));

  const auto catalog = async::runUntil(readGeoTagCatalog(install_.path()));
  EXPECT_THAT(catalog.geositeTags.names(), ElementsAre("CN", "CATEGORY-ADS-ALL"));
  EXPECT_THAT(catalog.geoipTags.names(), ElementsAre("RU", "PRIVATE"));
  EXPECT_TRUE(catalog.loaded);
}

// Two ways to an empty set meet here: geosite.dat is absent, and geoip.dat starts with 'g', which
// is not the field 1 tag, so the walk stops at once.
TEST_F(GeoCatalogFilesTest, MissingFilesGiveAnUnloadedCatalogue) {
  geo_test::writeBytes(install_.path() / "geoip.dat", "garbage that is no database");
  const auto catalog = readGeoTagCatalogNow(install_.path());
  EXPECT_TRUE(catalog.geositeTags.empty());
  EXPECT_TRUE(catalog.geoipTags.empty());
  EXPECT_FALSE(catalog.loaded);
  EXPECT_EQ(catalog, GeoTagCatalog{});
}

TEST_F(GeoCatalogFilesTest, OneReadableSetIsEnoughToLoad) {
  geo_test::writeBytes(install_.path() / "geoip.dat", geoImage({"ru"}));
  EXPECT_TRUE(readGeoTagCatalogNow(install_.path()).loaded);
}

// Nothing is written to the support folder, so the names must come from the install folder. The
// log is checked too, because loadGeoTagCatalog reports a failure there and doesn't throw.
TEST_F(GeoCatalogFilesTest, ActiveSetCatalogueFromTheBundledFolder) {
  geo_test::writeBytes(install_.path() / "geosite.dat", geoImage({"cn"}));
  geo_test::writeBytes(install_.path() / "geoip.dat", geoImage({"ru"}));
  const auto support = support_.path();
  setGeoDirectories({install_.path(), [support] { return support; }});

  const auto catalog = async::runUntil(loadGeoTagCatalog());
  EXPECT_THAT(catalog.geositeTags.names(), ElementsAre("CN"));
  EXPECT_FALSE(test::appLogHas("failed"));
}

TEST_F(GeoCatalogFilesTest, UnreadableDatabaseDisablesJudgingWithAWarning) {
  // A folder where the file should be: reading it fails rather than giving nothing.
  std::filesystem::create_directories(install_.path() / "geosite.dat");
  const auto support = support_.path();
  setGeoDirectories({install_.path(), [support] { return support; }});

  const auto catalog = async::runUntil(loadGeoTagCatalog());
  EXPECT_FALSE(catalog.loaded);
  EXPECT_TRUE(test::appLogHas("[vpn-routing] geo catalog load failed (validation disabled): FileError"));
}

// Only geosite.dat exists, yet the catalogue counts as loaded, as one set with a name suffices.
// The text of geo.version is what shows up in displayText.
TEST_F(GeoCatalogFilesTest, ProvidersPublishTheActiveSetAndItsCatalogue) {
  geo_test::writeBytes(install_.path() / "geosite.dat", geoImage({"cn"}));
  geo_test::writeBytes(install_.path() / "geo.version", "202501010000");
  const auto support = support_.path();
  setGeoDirectories({install_.path(), [support] { return support; }});

  state::ProviderContainer container;
  const auto set = async::runUntil(container.read(activeGeoDataProvider.future()));
  EXPECT_EQ(set.displayText(), "bundled 202501010000");
  const auto catalog = async::runUntil(container.read(geoTagCatalogProvider.future()));
  EXPECT_THAT(catalog.geositeTags.names(), ElementsAre("CN"));
  EXPECT_TRUE(catalog.geoipTags.empty());
  EXPECT_TRUE(catalog.loaded);
}

// Moving the same name from one set to the other must change the hash, so the hash has to depend
// on which field holds it.
TEST(GeoTagCatalogDataTest, PrintsItsFields) {
  const auto catalog = GeoTagCatalog::of(GeoTagSet{"CN"}, GeoTagSet{});
  EXPECT_EQ(catalog.toString(), "GeoTagCatalog(geositeTags: [CN], geoipTags: [], loaded: true)");
  EXPECT_NE(catalog.hash(), GeoTagCatalog::of(GeoTagSet{}, GeoTagSet{"CN"}).hash());
}

}  // namespace
}  // namespace qv
