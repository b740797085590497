/*
 * Tests the id helpers with tables of edge cases and the file store against real temporary
 * folders. The store's tests go through readHwidFile() and writeHwidFile() and check the files on
 * disk directly, including a path that cannot be read as a file.
 */
#include "service/device/id_file/device_id_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(HwidShape, AcceptsOnlyTheIdAlphabetWithinLength) {
  struct Case {
    std::optional<std::string> text;
    bool shaped;
  };
  // Pairs on both sides of each limit, 9 and 10 as well as 64 and 65, pin the length range. The
  // later false rows are long enough and fail on a single character outside the alphabet.
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"abcdefghi", false},                 // 9
      {"abcdefghij", true},                 // 10
      {std::string(64, 'A'), true},
      {std::string(65, 'A'), false},
      {"AB12=cd-34ef", true},
      {"abc_defghij", false},
      {"abc+defghij", false},
      {"abc defghij", false},
      {"abcdéfghijk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHwidShaped(c.text), c.shaped) << c.text.value_or("<none>");
}

// Lengths six and seven mark the border between hiding the whole value and showing its ends.
TEST(MaskSecret, KeepsOnlyThreeCharactersAtEachEnd) {
  EXPECT_EQ(maskSecret(std::optional<std::string>()), "<null>");
  EXPECT_EQ(maskSecret(std::optional<std::string>("")), "<null>");
  EXPECT_EQ(maskSecret(std::optional<std::string>("abcdef")), "***");
  EXPECT_EQ(maskSecret(std::optional<std::string>("abcdefg")), "abc***efg");
  EXPECT_EQ(maskSecret(std::optional<std::string>("0123456789ABCDEF")), "012***DEF");
  // Characters, not bytes: a cut never splits a Cyrillic letter.
  EXPECT_EQ(maskSecret(std::optional<std::string>("ключ-секрет")), "клю***рет");
}

TEST(SalvageHwid, FindsTheQuotedKeyWithOrWithoutTheStorePrefix) {
  struct Case {
    std::string bytes;
    std::optional<std::string> id;
  };
  // The inputs need not be valid JSON: the first is cut off, the second starts with control bytes
  // and has whitespace around the colon, and one starts with bytes that are not UTF-8. That one
  // also holds the key twice, and the first value is expected. An unquoted number is not accepted
  // even though its digits would fit.
  const Case cases[] = {
      {R"({"qv.quor.persistent_hwid":"AbC123dEf456","qv.quor.x)", "AbC123dEf456"},
      {"\x01\x02{\"quor.persistent_hwid\" :\n \"Z9y8X7w6V5u4\"", "Z9y8X7w6V5u4"},
      {R"({"other.quor.persistent_hwid":"AbC123dEf456"})", std::nullopt},  // foreign prefix
      {R"({"qv.quor.persistent_hwid":"AbC123dEf"})", std::nullopt},         // 9 characters
      {R"({"qv.quor.persistent_hwid":"AbC123_Ef456"})", std::nullopt},
      {R"({"qv.quor.persistent_hwid":"AbC123+Ef456"})", std::nullopt},
      {R"({"qv.quor.persistent_hwid":12345678901})", std::nullopt},
      {"\xE9\xFF {\"quor.persistent_hwid\":\"first-one-123\", \"quor.persistent_hwid\":\"second-one-12\"",
       "first-one-123"},
      {std::string(4096, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(salvageHwidFromPrefs(c.bytes, "qv", "quor.persistent_hwid"), c.id) << c.bytes;
}

TEST(AllZeroBytes, EmptyAndNulOnly) {
  EXPECT_TRUE(isAllZeroBytes(""));
  EXPECT_TRUE(isAllZeroBytes(std::string(4096, '\0')));
  std::string almost(4096, '\0');
  // The differing byte is the very last one, so the check has to look at the whole range to notice
  // it.
  almost.back() = 'x';
  EXPECT_FALSE(isAllZeroBytes(almost));
}

TEST(DeviceIdFile, WritesAtomicallyIntoAFreshDirectoryAndReadsTrimmed) {
  files::TempDir tmp("qv-device-id-");
  const fs::path dir = tmp.path() / "a" / "b";
  DeviceIdFileStore store([dir] { return async::makeReady(dir); });
  // Neither "a" nor "b" exists yet; a missing directory reads as no id and not as a failure.
  EXPECT_EQ(async::runUntil(readHwidFile(store)), std::nullopt);
  EXPECT_TRUE(async::runUntil(writeHwidFile(store, "0123456789ABCDEF")));
  EXPECT_EQ(files::readFile(dir / "device_id"), "0123456789ABCDEF");
  // The staging file was renamed over the target, so it must be gone.
  EXPECT_FALSE(fs::exists(dir / "device_id.tmp"));
  // Written around the store, with spaces and a line break that read() has to trim.
  files::writeFileAtomically(dir / "device_id", "  Z9y8X7w6V5u4\n");
  EXPECT_EQ(async::runUntil(readHwidFile(store)), "Z9y8X7w6V5u4");
}

// Failing, instead of returning none, lets a caller tell a broken store from an empty one.
TEST(DeviceIdFile, AnUnreadableFileFailsTheRead) {
  files::TempDir tmp("qv-device-id-");
  fs::create_directory(tmp.path() / "device_id");  // a directory where the file should be
  DeviceIdFileStore store([dir = tmp.path()] { return async::makeReady(dir); });
  EXPECT_THROW(async::runUntil(readHwidFile(store)), files::FileError);
}

}  // namespace
}  // namespace qv
