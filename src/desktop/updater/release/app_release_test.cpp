// Reading a release manifest: defaults, the installer address's older key, tolerant dates and
// notes, the notify rule, and the members whose wrong type fails the read.
#include "desktop/updater/release/app_release.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace qv {
namespace {

// Parsing comes first and uses nlohmann's own parser, so a case that expects JsonReadError has to
// be well-formed JSON. Malformed text would throw that library's parse_error from here instead.
AppRelease read(const char* text) { return AppRelease::fromJson(nlohmann::json::parse(text)); }

TEST(AppReleaseRead, AnEmptyObjectGivesTheDefaults) {
  const AppRelease r = read("{}");
  EXPECT_EQ(r.version, "0.0.0");
  // A manifest without a build number reads as build 0. An update needs currentBuild <
  // buildNumber, so such a release is not newer than an installation whose build is 0 or above.
  EXPECT_EQ(r.buildNumber, 0);
  EXPECT_EQ(r.platform, "");
  EXPECT_EQ(r.minSupportedBuild, 1);
  EXPECT_EQ(r.installerUrl, std::nullopt);
  EXPECT_EQ(r.sha256, std::nullopt);
  EXPECT_EQ(r.sizeBytes, std::nullopt);
  EXPECT_EQ(r.notes, ReleaseNotes{});
  EXPECT_EQ(r.releasedAt, std::nullopt);
  EXPECT_FALSE(r.mandatory);
  EXPECT_EQ(r.installMode, "self");
  // Nulls count as absent.
  EXPECT_EQ(read(R"({"version":null,"build_number":null,"mandatory":null,"release_notes":null,"install_mode":null})"), r);
}

TEST(AppReleaseRead, AFullManifest) {
  const AppRelease r = read(R"({"version":"1.5.0","build_number":150.9,"platform":"linux","min_supported_build":120,
      "installer_url":"https://dl.example/q.deb","sha256":"ab12","size_bytes":48234496.5,
      "release_notes":{"ru":"- Быстрее","en":"- Faster"},"released_at":"2026-03-01T10:00:00Z",
      "mandatory":true,"install_mode":"notify"})");
  EXPECT_EQ(r.version, "1.5.0");
  // Integer members accept a JSON number with a fraction and cut it off without rounding: 150.9
  // gives 150, and 48234496.5 below gives 48234496.
  EXPECT_EQ(r.buildNumber, 150);
  EXPECT_EQ(r.platform, "linux");
  EXPECT_EQ(r.minSupportedBuild, 120);
  EXPECT_EQ(r.installerUrl, "https://dl.example/q.deb");
  EXPECT_EQ(r.sha256, "ab12");
  EXPECT_EQ(r.sizeBytes, 48234496);
  // ReleaseNotes is an aggregate with ru first, so the Russian text leads here whatever order the
  // JSON object uses.
  EXPECT_EQ(r.notes, (ReleaseNotes{"- Быстрее", "- Faster"}));
  // This ties the member to what parseIso8601 makes of the same text, not to an instant spelled
  // out in the test.
  EXPECT_EQ(r.releasedAt, parseIso8601("2026-03-01T10:00:00Z"));
  EXPECT_TRUE(r.mandatory);
  EXPECT_EQ(r.installMode, "notify");
}

TEST(AppReleaseRead, TheInstallerAddressFallsBackToTheOlderKey) {
  struct Case {
    const char* body;
    std::optional<std::string> url;
  };
  // The older key counts when installer_url is absent or null, and loses as soon as installer_url
  // holds text. A null under the older key is the same as no address.
  const Case cases[] = {
      {R"({"apk_url":"https://a/old"})", "https://a/old"},
      {R"({"installer_url":null,"apk_url":"https://a/old"})", "https://a/old"},
      {R"({"installer_url":"https://a/new","apk_url":"https://a/old"})", "https://a/new"},
      {R"({"installer_url":"https://a/new"})", "https://a/new"},
      {R"({"apk_url":null})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body).installerUrl, c.url) << c.body;
}

TEST(AppReleaseRead, DatesAndNotesOfAnotherTypeAreDroppedNotFailed) {
  // "yesterday" has the right type but is no date, and it is dropped just like the number and the
  // object.
  const char* dropped[] = {
      R"({"released_at":"yesterday"})", R"({"released_at":1767225600})", R"({"released_at":{"at":1}})",
      R"({"release_notes":"text"})",    R"({"release_notes":["a"]})",     R"({"release_notes":7})",
  };
  for (const char* body : dropped) {
    const AppRelease r = read(body);
    EXPECT_EQ(r.releasedAt, std::nullopt) << body;
    EXPECT_EQ(r.notes, ReleaseNotes{}) << body;
  }
  // One language alone is enough; the other text stays empty.
  EXPECT_EQ(read(R"({"release_notes":{"en":"Only English"}})").notes, (ReleaseNotes{"", "Only English"}));
}

// Tolerance for release_notes ends at its outer shape. The number 7 in place of the object is
// dropped, but an object whose "en" is 3 fails the read. The last three bodies are valid JSON that
// is not an object.
TEST(AppReleaseRead, AMemberOfTheWrongTypeFailsTheWholeRead) {
  const char* failing[] = {
      R"({"mandatory":"yes"})",           R"({"version":150})",          R"({"build_number":"150"})",
      R"({"min_supported_build":"1"})",   R"({"installer_url":5})",      R"({"apk_url":true})",
      R"({"sha256":[]})",                 R"({"size_bytes":"12"})",      R"({"install_mode":1})",
      R"({"platform":{}})",               R"({"release_notes":{"en":3}})", R"({"release_notes":{"ru":false}})",
      R"([{"version":"1.5.0"}])",         R"("text")",                   "null",
  };
  for (const char* body : failing) EXPECT_THROW(read(body), json::JsonReadError) << body;
}

TEST(AppReleaseRead, EveryReleaseBecomesANotifyRelease) {
  for (const char* body : {R"({"install_mode":"self"})", "{}", R"({"install_mode":"silent"})"}) {
    EXPECT_EQ(normaliseInstallMode(read(body)).installMode, "notify") << body;
  }
  AppRelease notify = read(R"({"install_mode":"notify","version":"2.0.0"})");
  // A release that is already "notify" comes back equal in every member.
  EXPECT_EQ(normaliseInstallMode(notify), notify);
}

TEST(AppReleaseRead, ThisInstallationsBuildNumberText) {
  struct Case {
    const char* text;
    std::int64_t build;
  };
  // The whole text has to be digits: "14a" is not read as 14, and the blank in " 14" is not
  // skipped. An unreadable text and a real "0" give the same result.
  const Case cases[] = {{"140", 140}, {"0", 0}, {"", 0}, {"abc", 0}, {"14a", 0}, {"1.4", 0}, {" 14", 0}};
  for (const auto& c : cases) EXPECT_EQ(parseBuildNumber(c.text), c.build) << c.text;
}

}  // namespace
}  // namespace qv
