// The checks of a chosen file, PNG conversion and the owner-only folders, on real files.
#include "features/support/attachments/attachment_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "features/support/attachments/attachment_files_testing.h"
#include "features/support/attachments/owner_only_dir.h"
#include "features/support/attachments/png_bytes.h"
#include "platform/files/files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes that takes no room: nothing of it is ever read by the checks.
TEST(CheckPickedFile, TakesImagesAndVideosWithinTheirLimitsAndNothingElse) {
  // Each file stands for one outcome: wrong or absent extension, at, under or over a limit, and
  // things that are not regular files.
  files::TempDir dir("qv-attach-check-");
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  files::writeFileAtomically(at("clip.mov"), "mov");
  files::writeFileAtomically(at("README"), "x");
  files::writeFileAtomically(at("ends-with."), "x");
  test::sparseFile(at("big.webm"), 60'000'000);
  // The image limit to the byte, and below it one byte more, fix the comparison as "greater than".
  test::sparseFile(at("exact.png"), 5'242'880);
  test::sparseFile(at("one-over.PNG"), 5'242'881);
  // The ULL suffix keeps the product in 64 bits; as int it would overflow.
  test::sparseFile(at("huge.mp4"), 6ULL * 1024 * 1024 * 1024);
  test::sparseFile(at("SHOT.JPG"), 1000);
  // The name passes as an image, so only the opening can refuse it. Nobody writes to the pipe, so
  // a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(at("pipe.png").c_str(), 0600), 0);
  fs::create_directory(at("folder.gif"));

  struct Case {
    const char* name;
    // The whole refusal is compared, so the limit shown to the user is checked too: 50 for videos,
    // 5 for images, and 0 where size is not the reason.
    std::optional<AttachRefused> refused;  // none: taken
  };
  const Case cases[] = {
      {"clip.mov", AttachRefused{AttachRefusal::notImageOrVideo}},
      {"README", AttachRefused{AttachRefusal::notImageOrVideo}},
      {"ends-with.", AttachRefused{AttachRefusal::notImageOrVideo}},
      {"big.webm", AttachRefused{AttachRefusal::tooLarge, 50}},
      {"exact.png", std::nullopt},
      {"one-over.PNG", AttachRefused{AttachRefusal::tooLarge, 5}},
      {"huge.mp4", AttachRefused{AttachRefusal::tooLarge, 50}},
      {"SHOT.JPG", std::nullopt},
      {"pipe.png", AttachRefused{AttachRefusal::couldNotAttach}},
      {"folder.gif", AttachRefused{AttachRefusal::couldNotAttach}},
      {"missing.webp", AttachRefused{AttachRefusal::couldNotAttach}},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, as all of them share the same assertions.
    SCOPED_TRACE(c.name);
    const PickResult result = checkPickedFile(at(c.name));
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<AttachRefused>(result));
      EXPECT_EQ(std::get<AttachRefused>(result), *c.refused);
    } else {
      ASSERT_TRUE(std::holds_alternative<PickedFile>(result));
      const auto& file = std::get<PickedFile>(result);
      EXPECT_EQ(file.path, at(c.name));
      ASSERT_TRUE(file.opened);
      EXPECT_EQ(file.opened->size(), fs::file_size(at(c.name)));
    }
  }
  // The chosen file is measured once, through the descriptor the upload then reads.
  const PickResult exact = checkPickedFile(at("exact.png"));
  // Removing the name does not end the file while its descriptor is open. The path now leads to a
  // new file of 10 bytes, yet the descriptor must still report 5'242'880.
  fs::remove(at("exact.png"));
  files::writeFileAtomically(at("exact.png"), std::string(10, 'x'));
  EXPECT_EQ(std::get<PickedFile>(exact).opened->size(), 5'242'880u);
}

TEST(ToPngBytes, KeepsPngAsItIsAndConvertsOtherImages) {
  // The sides differ, so a conversion that swapped width and height would show below.
  const std::string png = test::imageBytes("png", 7, 5);
  EXPECT_EQ(toPngBytes(png), png) << "byte for byte";

  const std::string jpeg = test::imageBytes("jpeg", 7, 5);
  const auto converted = toPngBytes(jpeg);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->substr(0, 4), "\x89PNG");
  // A loader fixed to "png" takes no other format, so the converted bytes must decode as PNG and
  // not merely begin like one.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(converted->data()), converted->size(), nullptr));
  // Closing ends the decoding and fails on a truncated image. The pixbuf belongs to the loader, so
  // it is measured before the loader is released.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 7);
  EXPECT_EQ(gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(loader)), 5);
  g_object_unref(loader);

  EXPECT_EQ(toPngBytes("not an image at all"), std::nullopt);
  EXPECT_EQ(toPngBytes(std::string("\x89PNG\r\n", 6)), std::nullopt) << "a signature alone is too short to be kept";
  EXPECT_EQ(toPngBytes(""), std::nullopt);
  // Unreadable bytes give none, whereas a null pixbuf is an error that throws.
  EXPECT_THROW(encodePng(nullptr), std::runtime_error);
}

TEST(OwnerOnlyFolders, AreFreshOwnerOnlyFoldersOrNoneAtAll) {
  files::TempDir parent("qv-attach-parent-");
  const auto folder = createOwnerOnlyTempDir(parent.path(), "quorvane-support-");
  EXPECT_TRUE(folder.filename().string().starts_with("quorvane-support-"));
  EXPECT_EQ(folder.parent_path(), parent.path());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask 07777 takes in the set-id and sticky bits, so exactly 0700 means none of them is set
  // either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_NE(createOwnerOnlyTempDir(parent.path(), "quorvane-support-"), folder) << "a new one every time";

  // A folder that cannot be restricted is taken away again and never used.
  std::optional<fs::path> refused;
  try {
    // The callback keeps the path it was given and then refuses. That path is the only way to
    // learn which folder was made, since no folder is returned.
    createOwnerOnlyTempDir(parent.path(), "quorvane-diag-", [&](const fs::path& p) {
      refused = p;
      return false;
    });
    // Reached only if nothing was thrown.
    ADD_FAILURE() << "a folder was given";
  } catch (const files::FileError& e) {
    EXPECT_EQ(e.operation(), "could not restrict to owner-only");
    ASSERT_TRUE(refused);
    EXPECT_EQ(e.path(), *refused);
  }
  // The folder exists when the callback runs, so its absence here shows that it was removed on the
  // way out.
  EXPECT_FALSE(fs::exists(*refused));

  EXPECT_TRUE(restrictToOwner(folder));
  // A path that does not exist is reported as false, not thrown.
  EXPECT_FALSE(restrictToOwner(parent.path() / "missing"));
}

}  // namespace
}  // namespace qv
