/*
 * Runs the choice between bundled and downloaded geo databases against real files in temporary
 * folders. Helpers lay out a bundled version, release folders and the "active" marker; each
 * fixture test then loads the set and compares it, and some also look at the log or the
 * diagnostics line. The log and the geo state are shared by the whole process, so the fixture
 * resets them around its tests. The last two tests need no fixture and check the tag and
 * version-file rules alone.
 */
#include "core/config/geo/geo_database_set.h"

#include "core/config/geo/geo_test_files.h"
#include "core/config/geo/test_printing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

class GeoDatabaseSetTest : public testing::Test {
 public:
  void SetUp() override {
    resetAppLogForTests();
    resetGeoDatabaseStateForTests();
  }
  // One test stores this fixture's temporary directories in the shared state; without this reset
  // they would stay there for whatever runs next.
  void TearDown() override { resetGeoDatabaseStateForTests(); }

  GeoDirectories directories() const {
    // The getter captures its own copy of the path, so it does not depend on the fixture object
    // once stored.
    const auto support = support_.path();
    return {install_.path(), [support] { return support; }};
  }
  fs::path area() const { return support_.path() / "geo"; }
  void bundled(std::string_view version) { geo_test::writeBytes(install_.path() / "geo.version", version); }
  // The defaults make a complete release; false leaves geoip.dat out, and an empty text makes a
  // geosite.dat of zero bytes.
  void release(std::string_view tag, bool withGeoip = true, std::string_view geosite = "x") {
    if (withGeoip) geo_test::writeBytes(area() / tag / "geoip.dat", "x");
    geo_test::writeBytes(area() / tag / "geosite.dat", geosite);
  }
  void marker(std::string_view text) { geo_test::writeBytes(area() / "active", text); }
  // The expected result whenever the bundled set wins: the installation directory and no active
  // tag.
  GeoDatabaseSet builtIn(std::optional<std::string> version) const {
    return {install_.path().string(), std::move(version), std::nullopt};
  }

  files::TempDir install_{"geo-install-"};
  files::TempDir support_{"geo-support-"};
};

TEST_F(GeoDatabaseSetTest, NewerCompleteDownloadIsUsed) {
  bundled("202501010000\n");
  release("202602020000");
  marker("202602020000\n");
  const auto set = loadGeoDatabaseSet(directories());
  EXPECT_EQ(set, (GeoDatabaseSet{(area() / "202602020000").string(), "202501010000", "202602020000"}));
  EXPECT_EQ(set.displayText(), "downloaded 202602020000 (bundled 202501010000)");
  EXPECT_EQ(lastResolvedGeoSet(), set);
  EXPECT_EQ(geoSetDiagnosticsLine(), "Geo: downloaded 202602020000 (bundled 202501010000)");
}

// Each case breaks one condition for using a download, and all must end in the same bundled set
// without a log line.
TEST_F(GeoDatabaseSetTest, BundledSetWheneverTheDownloadDoesNotQualify) {
  struct Case {
    const char* what;
    std::function<void(GeoDatabaseSetTest&)> arrange;
  };
  const Case cases[] = {
      {"no marker", [](GeoDatabaseSetTest& t) { t.release("202602020000"); }},
      {"marker equal to the bundled version",
       [](GeoDatabaseSetTest& t) {
         t.release("202501010000");
         t.marker("202501010000\n");
       }},
      {"marker older than the bundled version",
       [](GeoDatabaseSetTest& t) {
         t.release("202401010000");
         t.marker("202401010000\n");
       }},
      {"marker that is no tag",
       [](GeoDatabaseSetTest& t) {
         t.release("latest");
         t.marker("latest\n");
       }},
      {"folder without geoip.dat",
       [](GeoDatabaseSetTest& t) {
         t.release("202602020000", false);
         t.marker("202602020000\n");
       }},
      {"empty geosite.dat",
       [](GeoDatabaseSetTest& t) {
         t.release("202602020000", true, "");
         t.marker("202602020000\n");
       }},
      {"marker naming a missing folder", [](GeoDatabaseSetTest& t) { t.marker("202602020000\n"); }},
  };
  for (const auto& c : cases) {
    // Cases share one area. Without the wipe, the geoip.dat from the first case would complete the
    // release that is meant to lack it.
    fs::remove_all(area());
    bundled("202501010000");
    c.arrange(*this);
    EXPECT_EQ(loadGeoDatabaseSet(directories()), builtIn("202501010000")) << c.what;
  }
  EXPECT_TRUE(appLogLinesSnapshot().empty()) << "ordinary download-area states are not logged";
}

TEST_F(GeoDatabaseSetTest, UnknownBundledVersionTakesAnyDownloadedTag) {
  bundled("not a version");
  release("200001010000");
  // With no bundled version there is nothing to compare with, so even a tag from the year 2000 is
  // taken. The blanks check that the marker is trimmed.
  marker(" 200001010000 \n");
  const auto set = loadGeoDatabaseSet(directories());
  EXPECT_EQ(set.activeTag, "200001010000");
  EXPECT_EQ(set.builtInVersion, std::nullopt);
  EXPECT_EQ(set.displayText(), "downloaded 200001010000 (bundled ?)");
}

// Loading has a side effect: it creates the missing support folder together with "geo". With no
// geo.version either, the version is unknown but the set is still the bundled one.
TEST_F(GeoDatabaseSetTest, DownloadAreaIsCreated) {
  fs::remove_all(support_.path());
  EXPECT_EQ(loadGeoDatabaseSet(directories()), builtIn(std::nullopt));
  EXPECT_TRUE(fs::is_directory(area()));
  EXPECT_EQ(builtIn(std::nullopt).displayText(), "bundled ?");
}

TEST_F(GeoDatabaseSetTest, UnreadableDownloadAreaFallsBackWithAWarning) {
  bundled("202501010000");
  // A file where the "geo" folder belongs.
  geo_test::writeBytes(area(), "not a folder");
  EXPECT_EQ(loadGeoDatabaseSet(directories()), builtIn("202501010000"));
  const auto lines = appLogLinesSnapshot();
  // ASSERT rather than EXPECT, because the next lines read the first element.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "warning");
  EXPECT_EQ(lines[0].message, "[geo] downloaded geo databases unreadable (FileError) — using the bundled ones");
}

TEST_F(GeoDatabaseSetTest, ResolvedOnceUntilCleared) {
  setGeoDirectories(directories());
  // Setting the directories loads nothing by itself.
  EXPECT_EQ(geoSetDiagnosticsLine(), "Geo: not resolved this run");
  const auto first = async::runUntil(geoDatabasesOnce());
  EXPECT_EQ(first.activeTag, std::nullopt);

  release("202602020000");
  marker("202602020000\n");
  // The new release would qualify now, but the shared future answers without looking at the disk
  // again.
  EXPECT_EQ(async::runUntil(geoDatabasesOnce()), first) << "the shared result is kept";
  clearGeoDatabasesOnce();
  EXPECT_EQ(async::runUntil(geoDatabasesOnce()).activeTag, "202602020000");
}

TEST(GeoReleaseTagTest, TwelveDigitsOnly) {
  EXPECT_TRUE(isGeoReleaseTag("202612190305"));
  // Length is counted in bytes: the last sample has twelve full-width digits of three bytes each
  // in UTF-8, 36 in all, and fails like the samples of 11 and 13.
  for (const char* bad : {"", "20261219030", "2026121903055", "20261219030a", " 202612190305", "２０２６１２１９０３０５"}) {
    EXPECT_FALSE(isGeoReleaseTag(bad)) << bad;
  }
}

TEST(BuiltInGeoVersionTest, ReadsTwelveDigitsAroundBlanks) {
  files::TempDir dir("geo-version-");
  EXPECT_EQ(readBuiltInGeoVersion(dir.path() / "geo.version"), std::nullopt);
  geo_test::writeBytes(dir.path() / "geo.version", "  202612190305 \n");
  EXPECT_EQ(readBuiltInGeoVersion(dir.path() / "geo.version"), "202612190305");
  // A date with hyphens has only 10 characters, and blanks are dropped at the ends only, so
  // nothing turns it into a tag.
  geo_test::writeBytes(dir.path() / "geo.version", "2026-12-19");
  EXPECT_EQ(readBuiltInGeoVersion(dir.path() / "geo.version"), std::nullopt);
}

}  // namespace
}  // namespace qv
