// The avatar disk cache in a folder of the test's own: the file names, the WebP rule, the one
// file the folder keeps, and the misses that bad files and failures turn into.
#include "features/account/avatar/avatar_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "support/dbus_session.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The three parts come to exactly twelve bytes, so webp(12) is a bare header and webp(13) adds one
// "v" after it. A size below twelve would cut into the markers.
std::string webp(std::size_t size) {
  std::string bytes = "RIFF" + std::string(4, '\x10') + "WEBP";
  bytes.resize(size, 'v');
  return bytes;
}

std::string sha256Hex(std::string_view text) { return crypto::hexEncode(crypto::sha256(crypto::asBytes(text))); }

class AvatarCacheTest : public ::testing::Test {
 protected:
  // Must stay declared before `home`, whose initialiser reads it: members are built in the order
  // they are declared.
  fs::path folder = files::makePrivateTempDir("qv-avatar-cache-");
  test::ScopedEnv home{"XDG_DATA_HOME", folder.string()};
  ~AvatarCacheTest() override { fs::remove_all(folder); }

  // A directory_iterator throws on a folder that does not exist, so a missing cache folder counts
  // as no entries. The iterator promises no order; the tests that compare names expect a single
  // one.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    if (!fs::exists(avatarCacheDir())) return names;
    for (const auto& e : fs::directory_iterator(avatarCacheDir())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(AvatarCacheFileName, AnAsciiPathHashesAloneAndAQueryOrOtherLettersGiveAnotherName) {
  // The expected name is built here by hand: the hex SHA-256 of the path, then ".webp". The cases
  // below hold the host and the "#top" fragment out of the hash and the query in it.
  const std::string plain = sha256Hex("/uploads/avatars/7.webp") + ".webp";
  EXPECT_EQ(avatarCacheFileName("/uploads/avatars/7.webp"), plain);
  EXPECT_EQ(avatarCacheFileName("https://api.quorvane.test/uploads/avatars/7.webp"), plain) << "the host is no part";
  EXPECT_EQ(avatarCacheFileName("https://api.quorvane.test/uploads/avatars/7.webp#top"), plain);
  EXPECT_EQ(avatarCacheFileName("/uploads/avatars/7.webp?v=2"), sha256Hex("/uploads/avatars/7.webp?v=2") + ".webp");
  EXPECT_NE(avatarCacheFileName("/uploads/avatars/7.webp?v=2"), avatarCacheFileName("/uploads/avatars/7.webp?v=3"));
  // Two paths whose UTF-16 units share their low bytes (U+0430 and U+0530 both end in 0x30).
  EXPECT_NE(avatarCacheFileName("/uploads/\u0430.webp"), avatarCacheFileName("/uploads/\u0530.webp"));
  EXPECT_EQ(avatarCacheFileName("/uploads/\u0430.webp"), sha256Hex("/uploads/\u0430.webp") + ".webp") << "as UTF-8";
}

TEST(IsWebpImage, NeedsMoreThanTwelveBytesWithBothMarks) {
  // The sizes twelve and thirteen sit on either side of the limit. The next rows spoil one marker
  // at a time, so a check that looked at only one of them would fail here. W is no hex digit, so
  // the "\x10" escape before it ends where it should.
  const struct {
    std::string bytes;
    bool webp;
  } cases[] = {
      {webp(12), false},
      {webp(13), true},
      {webp(4000), true},
      {"RIFF\x10\x10\x10\x10WEBX-more", false},
      {"RIFX\x10\x10\x10\x10WEBP-more", false},
      {"\x89PNG\r\n\x1a\n0000000000", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isWebpImage(c.bytes), c.webp) << c.bytes.size();
}

TEST_F(AvatarCacheTest, OneUrlsFileReplacesTheOthersAndOnlyWebpIsStored) {
  EXPECT_EQ(avatarCacheDir(), folder / "com.quorvane.app" / "avatar");
  EXPECT_EQ(readAvatarCache("/uploads/a.webp"), std::nullopt);
  writeAvatarCache("/uploads/a.webp", webp(12));
  EXPECT_FALSE(fs::exists(avatarCacheDir())) << "twelve bytes are no WebP: not even the folder is made";
  writeAvatarCache("/uploads/a.webp", webp(13));
  EXPECT_EQ(readAvatarCache("/uploads/a.webp"), webp(13));
  EXPECT_EQ(entries(), std::vector<std::string>{avatarCacheFileName("/uploads/a.webp")});

  // A stray entry (a left-over ".tmp", a folder) goes with the old photo at the next write.
  files::writeFileAtomically(avatarCacheDir() / "stray.tmp", "x");
  fs::create_directory(avatarCacheDir() / "old");
  // This write must leave exactly one entry out of three: the old photo, the stray file and the
  // folder all go. The expected name includes the query, since "?v=1" is part of what is hashed.
  writeAvatarCache("/uploads/b.webp?v=1", webp(64));
  EXPECT_EQ(entries(), std::vector<std::string>{avatarCacheFileName("/uploads/b.webp?v=1")});
  EXPECT_EQ(readAvatarCache("/uploads/a.webp"), std::nullopt);
  EXPECT_EQ(readAvatarCache("/uploads/b.webp?v=2"), std::nullopt) << "a new query is another photo";

  // The refused bytes must be turned away before any old entry is removed, or a bad download would
  // cost the user the photo already kept.
  writeAvatarCache("/uploads/c.png", "\x89PNG\r\n\x1a\n-not-webp");
  EXPECT_EQ(entries(), std::vector<std::string>{avatarCacheFileName("/uploads/b.webp?v=1")}) << "a PNG leaves it be";
}

TEST_F(AvatarCacheTest, AFileThatIsNoWebpIsDeletedWhenFoundAndClearingRemovesTheFolder) {
  fs::create_directories(avatarCacheDir());
  // Put straight under the name the read will look for, past the check that writeAvatarCache
  // makes. "RIFF-cut" is eight bytes, too short for a WebP.
  files::writeFileAtomically(avatarCacheDir() / avatarCacheFileName("/uploads/a.webp"), "RIFF-cut");
  // The read answers with a miss and also deletes the file, which the empty folder on the next
  // line shows.
  EXPECT_EQ(readAvatarCache("/uploads/a.webp"), std::nullopt);
  EXPECT_TRUE(entries().empty());

  writeAvatarCache("/uploads/a.webp", webp(100));
  clearAvatarCache();
  EXPECT_FALSE(fs::exists(avatarCacheDir()));
  clearAvatarCache();  // nothing there: nothing fails
  EXPECT_TRUE(fs::exists(folder)) << "only the avatar folder goes";
}

TEST_F(AvatarCacheTest, AFolderThatCannotBeMadeLosesOnlyTheCopy) {
  // The application folder is a file: the cache cannot be made, the caller goes on.
  files::writeFileAtomically(folder / "com.quorvane.app", "not a folder");
  // An exception from here, or from the read and the clearing below, would fail the test: a cache
  // that cannot be made has to look like an empty one.
  writeAvatarCache("/uploads/a.webp", webp(100));
  EXPECT_EQ(readAvatarCache("/uploads/a.webp"), std::nullopt);
  clearAvatarCache();
  // Clearing must not take away the file that stands where the application folder would be.
  EXPECT_EQ(files::readFile(folder / "com.quorvane.app"), "not a folder");
}

}  // namespace
}  // namespace qv
