// The two sources of an attachment against the real host side: the engine's file chooser on
// a private display, answered by a path typed with xdotool, and the launcher's clipboard
// channel reading what xclip put on that display's clipboard.
#include "features/support/attachments/attachment_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "features/support/attachments/attachment_files_testing.h"
#include "features/support/attachments/host_channels_testing.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "support/dbus_session.h"
#include "support/x_clipboard.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The members depend on their order. The display comes first because the host opens its window on
// it, and temp comes before tmpdir, which points TMPDIR at it so that pasted images land there.
// Destruction runs backwards, so the host's window goes before its display.
class AttachmentSources : public testing::Test {
 protected:
  template <class T>
  T run(async::Future<T> future) {
    // Bounds the wait at 30 seconds, so an answer that does not come cannot hold up the run for
    // good.
    return async::runUntil(future, 30s);
  }

  test::PrivateDisplay display;
  files::TempDir temp{"qv-attach-sources-"};
  test::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  test::HostChannels host;
};

TEST_F(AttachmentSources, TheChooserOffersTheAttachmentTypesAndItsChoiceIsChecked) {
  // A real image with its extension in capitals shows that the case of the name does not matter.
  files::writeFileAtomically(temp.path() / "Screenshot.PNG", test::imageBytes("png", 4, 4));
  files::writeFileAtomically(temp.path() / "clip.mov", "mov");
  struct Case {
    const char* name;
    const char* typed;  // none: cancelled
    bool taken;
  };
  const Case cases[] = {{"an image in capitals", "Screenshot.PNG", true},
                        {"a QuickTime film", "clip.mov", false},
                        {"cancelled", nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picking = pickSupportFile(&host.app(), "Attach a file");
    GtkWidget* dialog = host.waitForChooser("Attach a file");
    ASSERT_NE(dialog, nullptr);
    // The dialog is up but unanswered, so the future must still be pending.
    EXPECT_FALSE(picking.isReady()) << "answered before the user chose";
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    ASSERT_NE(filter, nullptr);
    // The label given by pickSupportFile has come through the channel's arguments to the GTK
    // filter.
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "attachments");
    if (c.typed) {
      ASSERT_TRUE(test::typeIntoChooser(dialog, (temp.path() / c.typed).string()));
    } else {
      // Escape cancels the dialog, which must come back as an empty result and not as a refusal.
      ASSERT_TRUE(test::pressKeys(dialog, "Escape"));
    }
    const PickResult result = run(picking);
    if (c.taken) {
      ASSERT_TRUE(std::holds_alternative<PickedFile>(result));
      EXPECT_EQ(std::get<PickedFile>(result).path, (temp.path() / c.typed).string());
    } else if (c.typed) {
      ASSERT_TRUE(std::holds_alternative<AttachRefused>(result));
      EXPECT_EQ(std::get<AttachRefused>(result).reason, AttachRefusal::notImageOrVideo);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(result));
    }
    // The next case opens a dialog with the same title, so this one must be gone first or
    // waitForChooser could find it again. With 0ms each look returns at once and pumpUntil does
    // the waiting.
    ASSERT_TRUE(test::pumpUntil([&] { return host.waitForChooser("Attach a file", 0ms) == nullptr; }));
  }
}

TEST_F(AttachmentSources, WithoutAHostTheChooserAndTheClipboardGiveNothing) {
  // A null messenger is answered "not implemented", which the chooser turns into FileChooserError
  // and then couldNotAttach; the clipboard turns the same answer into none.
  EXPECT_EQ(std::get<AttachRefused>(run(pickSupportFile(nullptr, "Attach a file"))).reason, AttachRefusal::couldNotAttach);
  EXPECT_EQ(run(readClipboardImage(nullptr)), std::nullopt);
}

TEST_F(AttachmentSources, TheClipboardImageBecomesAPngFileInAnOwnerOnlyFolder) {
  // A fresh display's clipboard holds nothing: that is told.
  auto nothing = run(pasteClipboardImage(&host.app()));
  // Neither an image nor text was found, the one state of the clipboard that the user is told
  // about here.
  ASSERT_TRUE(std::holds_alternative<AttachRefused>(nothing));
  EXPECT_EQ(std::get<AttachRefused>(nothing).reason, AttachRefusal::noImage);

  // Text alone is the composer's own paste: nothing to say.
  ASSERT_TRUE(test::seedXClipboard(display.name(), "just some words"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(run(pasteClipboardImage(&host.app()))));

  // A JPEG copied from an image viewer arrives as PNG bytes and is kept as a PNG file.
  files::writeFileAtomically(temp.path() / "photo.jpg", test::imageBytes("jpeg", 9, 6));
  ASSERT_TRUE(test::seedXClipboardFile(display.name(), "image/jpeg", (temp.path() / "photo.jpg").string()));
  const PickResult pasted = run(pasteClipboardImage(&host.app()));
  ASSERT_TRUE(std::holds_alternative<PickedFile>(pasted));
  const auto& file = std::get<PickedFile>(pasted);
  EXPECT_EQ(file.contentType, "image/png");
  const fs::path path(file.path);
  // Milliseconds since the epoch have had 13 digits since 2001 and keep them until 2286.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(pasted_\d{13}\.png)"))) << path;
  // The folder lies directly in temp because the fixture set TMPDIR to it.
  EXPECT_EQ(path.parent_path().parent_path(), temp.path());
  EXPECT_TRUE(path.parent_path().filename().string().starts_with("quorvane-support-"));
  struct stat info {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // The 9 by 6 size shows that the picture survived the conversion. This call detects the format
  // from the content and would open a JPEG named .png too, hence the separate look at the
  // signature below.
  GdkPixbuf* read = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(read), 9);
  EXPECT_EQ(gdk_pixbuf_get_height(read), 6);
  g_object_unref(read);
  EXPECT_EQ(files::readFile(path).substr(0, 4), "\x89PNG");

  // A folder that cannot be restricted is gone, and the paste says it could not attach.
  std::optional<fs::path> refused;
  // The clipboard still holds the JPEG from above, so this paste gets as far as making its folder,
  // where the callback refuses.
  const PickResult unrestricted = run(pasteClipboardImage(&host.app(), {.restrict = [&](const fs::path& p) {
                                                                             refused = p;
                                                                             return false;
                                                                           }}));
  ASSERT_TRUE(std::holds_alternative<AttachRefused>(unrestricted));
  EXPECT_EQ(std::get<AttachRefused>(unrestricted).reason, AttachRefusal::couldNotAttach);
  // Shows that the refusal came from the folder step, since other failures end in couldNotAttach
  // as well.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(fs::exists(*refused));
}

}  // namespace
}  // namespace qv
