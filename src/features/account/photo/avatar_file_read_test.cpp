// The picked file read as the photo flow reads it: never more than one byte past 40 MiB, also
// when the file grew after it was opened and measured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "features/account/photo/avatar_photo_flow.h"
#include "features/account/security/account_security_error.h"
#include "platform/files/files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Gives false both when the read succeeds and when it is refused for another problem; any other
// exception type passes through and fails the test.
bool refusedAsTooLarge(const std::function<void()>& read) {
  try {
    read();
  } catch (const AvatarImageException& e) {
    return e.problem() == AvatarImageProblem::tooLarge;
  }
  return false;
}

class AvatarFileRead : public ::testing::Test {
 protected:
  files::TempDir folder{"qv-photo-read-"};
  // Writes four bytes, then sets the length with truncate, which cuts the file or extends it with
  // zeros. A 40 MiB file thus needs no 40 MiB buffer here.
  std::string sized(const std::string& name, std::uint64_t size) {
    const auto path = (folder.path() / name).string();
    files::writeFileAtomically(path, "RIFF");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  }
  void append(const std::string& path, std::uint64_t size) {
    const auto now = fs::file_size(path);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(now + size)), 0);
  }
};

TEST_F(AvatarFileRead, TheLimitIsFortyMebibytesByLength) {
  EXPECT_EQ(readAvatarFile(sized("empty", 0)), "");
  EXPECT_EQ(readAvatarFile(sized("small", 10)).size(), 10u);
  EXPECT_EQ(readAvatarFile(sized("limit", kAvatarFileLimit)).size(), kAvatarFileLimit);
  // The limit itself is accepted in the line above, so one byte more is the smallest length to be
  // refused.
  EXPECT_TRUE(refusedAsTooLarge([&] { readAvatarFile(sized("over", kAvatarFileLimit + 1)); }));
}

TEST_F(AvatarFileRead, AFileThatGrowsAfterItWasMeasuredIsReadNoFurtherThanTheLimit) {
  const auto path = sized("growing", 10);
  const auto opened = files::ReadOnlyFile::open(path);
  ASSERT_EQ(opened->size(), 10u);
  // The open file was measured at 10 bytes and now holds 10 + 990 = 1000.
  append(path, 990);
  EXPECT_EQ(readAvatarFile(*opened).size(), 1000u) << "what it holds now, within the limit";
  // The length becomes 1000 bytes more than the limit, on the same open file.
  append(path, kAvatarFileLimit);
  EXPECT_TRUE(refusedAsTooLarge([&] { readAvatarFile(*opened); }));
}

}  // namespace
}  // namespace qv
