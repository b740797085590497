// The chat's attach actions end to end: the engine's file chooser on a private display with
// the path typed by xdotool, and the launcher's clipboard channel seeded by xclip, each
// checked and uploaded to the fake service, or refused with its toast.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "features/support/attachments/attachment_files_testing.h"
#include "features/support/attachments/host_channels_testing.h"
#include "features/support/chat/support_chat_testing.h"
#include "platform/files/files.h"
#include "support/dbus_session.h"
#include "support/x_clipboard.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeSupport;

class SupportChatAttach : public test::SupportChatFixture {
 protected:
  SupportChatAttach() { hostMessenger = &host.app(); }
  // The chat goes before the host and the display it reached.
  ~SupportChatAttach() override {
    gate.open();
    // `chat` belongs to the base fixture, which is destroyed after this class's members. Without
    // the reset here it would outlive `host` and `display`.
    chat.reset();
  }

  test::PrivateDisplay display;
  test::HostChannels host;
  files::TempDir temp{"qv-chat-attach-"};
  // Points the system's temporary folder into `temp`, so that the support folders land where the
  // test can check them. It must be declared after `temp`, whose path it reads.
  test::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
};

TEST_F(SupportChatAttach, TheChooserTakesImagesAndVideosWithinTheirLimitsAndRefusesTheRestUnread) {
  open();
  // 5 × 1024 × 1024 bytes, a size that must still be accepted. Sparse files have their full length
  // without the disk space for it.
  test::sparseFile(temp.path() / "exact.png", 5'242'880);
  test::sparseFile(temp.path() / "big.webm", 60'000'000);
  // 6 GiB is more than 32 bits can count (4 GiB), so a size cut to 32 bits would come out as 2
  // GiB.
  test::sparseFile(temp.path() / "huge.mp4", 6ULL * 1024 * 1024 * 1024);
  files::writeFileAtomically(temp.path() / "clip.mov", "mov");
  // The name passes as an image but there is no file content behind it. An ordinary open for
  // reading would block on a pipe that nobody writes to, so this case also shows that the attach
  // call returns.
  ASSERT_EQ(::mkfifo((temp.path() / "pipe.png").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, QuToastTone>> toast;  // none: uploaded
  };
  const Case cases[] = {
      {"clip.mov", std::pair{std::string("Only images (JPG, PNG, GIF, WEBP) and videos (MP4, WEBM) are allowed"), QuToastTone::neutral}},
      {"big.webm", std::pair{std::string("File is larger than 50 MB"), QuToastTone::neutral}},
      {"exact.png", std::nullopt},
      {"pipe.png", std::pair{std::string("Couldn't attach the file"), QuToastTone::failure}},
      {"huge.mp4", std::pair{std::string("File is larger than 50 MB"), QuToastTone::neutral}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->toasts.clear();
    // Both counts are taken anew for each case, because all cases share one chat and exact.png
    // leaves an upload and a pending attachment behind.
    const auto uploads = requestsTo(FakeSupport::kUploadPath);
    const auto pending = chat->pendingAttachments().size();
    auto attaching = chat->attachFromPicker();
    GtkWidget* dialog = host.waitForChooser("Attach a file");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::typeIntoChooser(dialog, (temp.path() / c.name).string()));
    run(attaching);
    if (c.toast) {
      EXPECT_EQ(view->toasts, (std::vector<std::pair<std::string, QuToastTone>>{*c.toast}));
      EXPECT_EQ(chat->pendingAttachments().size(), pending);
      // Lets pending work run first, so that a request started by mistake has a chance to be
      // counted.
      test::pumpPending();
      EXPECT_EQ(requestsTo(FakeSupport::kUploadPath), uploads) << "nothing of it was sent";
    } else {
      // The attach call ends once the upload is started, so the stored attachment has to be waited
      // for.
      ASSERT_TRUE(until([&] { return chat->pendingAttachments().size() == pending + 1; }, 60s));
      EXPECT_TRUE(view->toasts.empty());
      const auto upload = fx.service.requestsTo(FakeSupport::kUploadPath).back();
      ASSERT_EQ(upload.parts.size(), 1u);
      EXPECT_EQ(upload.parts[0].filename, c.name);
      EXPECT_EQ(upload.parts[0].contentType, "image/png");
      EXPECT_EQ(upload.parts[0].body.size(), 5'242'880u);
      EXPECT_EQ(chat->pendingAttachments().back().localPath, (temp.path() / c.name).string());
    }
    // The next case looks for a dialog with the same title and must not find this one still
    // closing.
    ASSERT_TRUE(until([&] { return host.waitForChooser("Attach a file", 0ms) == nullptr; }));
  }
}

TEST_F(SupportChatAttach, ThePastedImageIsUploadedAsAPngFromAnOwnerOnlySupportFolder) {
  open();
  // An empty clipboard is told; text alone is the composer's own paste.
  run(chat->attachFromClipboard());
  EXPECT_EQ(view->toastTexts(), std::vector<std::string>{"No image in the clipboard"});
  ASSERT_TRUE(test::seedXClipboard(display.name(), "a line of text"));
  run(chat->attachFromClipboard());
  // Still the one toast from the empty clipboard; text added none.
  EXPECT_EQ(view->toasts.size(), 1u);
  EXPECT_EQ(requestsTo(FakeSupport::kUploadPath), 0u);

  // A JPEG, because bytes that are already PNG would be passed on without being decoded and
  // encoded.
  files::writeFileAtomically(temp.path() / "photo.jpg", test::imageBytes("jpeg", 12, 8));
  ASSERT_TRUE(test::seedXClipboardFile(display.name(), "image/jpeg", (temp.path() / "photo.jpg").string()));
  run(chat->attachFromClipboard());
  ASSERT_TRUE(until([&] { return chat->pendingAttachments().size() == 1; }, 30s));
  const auto upload = fx.service.requestsTo(FakeSupport::kUploadPath).back();
  ASSERT_EQ(upload.parts.size(), 1u);
  EXPECT_TRUE(std::regex_match(upload.parts[0].filename, std::regex(R"(pasted_\d{13}\.png)"))) << upload.parts[0].filename;
  EXPECT_EQ(upload.parts[0].contentType, "image/png");
  EXPECT_EQ(upload.parts[0].body.substr(0, 4), "\x89PNG");
  const fs::path local(*chat->pendingAttachments()[0].localPath);
  EXPECT_EQ(local.filename().string(), upload.parts[0].filename);
  EXPECT_TRUE(local.parent_path().filename().string().starts_with("quorvane-support-"));
  EXPECT_EQ(local.parent_path().parent_path(), temp.path());
  struct stat info {};
  ASSERT_EQ(::stat(local.parent_path().c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
  // exactly 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(view->toasts.size(), 1u);

  // With five pending the paste does nothing and says nothing.
  for (int i = 0; i < 4; ++i) run(chat->attachFromClipboard());
  // One attachment from before and four more make five. Waiting for the uploads to end as well
  // gives a request count that no longer moves.
  ASSERT_TRUE(until([&] { return chat->pendingAttachments().size() == 5 && !chat->uploading(); }, 30s));
  const auto uploads = requestsTo(FakeSupport::kUploadPath);
  // This sixth image is turned away before the clipboard is read, so neither a request nor a toast
  // may follow.
  run(chat->attachFromClipboard());
  test::pumpPending();
  EXPECT_EQ(requestsTo(FakeSupport::kUploadPath), uploads);
  EXPECT_EQ(view->toasts.size(), 1u);
}

}  // namespace
}  // namespace qv
