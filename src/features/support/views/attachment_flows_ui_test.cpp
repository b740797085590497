// Attachments end to end over the fake service's uploads: the viewer on the full picture, a
// failed picture fetched again on a tap, downloads into fresh owner-only folders handed to the
// desktop's (recording) default application or shown in their folder, the byte cap, another
// host never asked, and HEIC photos decoded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "features/support/views/attachment_bytes.h"
#include "features/support/views/conversation_views.h"
#include "features/support/views/views_testing.h"
#include "support/app_look.h"
#include "support/recording_url_handler.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The desktop's default application for the kinds a download hands over, and for folders.
const auto& kHandler = test::RecordingUrlHandler::installAtStart(
    {"text/plain", "application/pdf", "video/mp4", "image/png", "image/heic", "inode/directory"});

// Encodes a 96x64 PNG with the external heif-enc tool and returns the result's bytes. Both files
// stay in the given folder. A missing tool fails the expectation below, yet the function still
// returns, so the test goes on with whatever could be read.
std::string heicBytes(const fs::path& folder) {
  const auto png = folder / "source.png";
  // The temporary stream closes at the end of this statement, so the PNG is complete on disk
  // before the encoder reads it.
  std::ofstream(png, std::ios::binary) << test::imageBytes("png", 96, 64);
  const auto heic = folder / "photo.heic";
  const std::string command = "heif-enc -q 60 -o '" + heic.string() + "' '" + png.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "heif-enc (libheif-examples) makes the test's HEIC";
  std::ifstream in(heic, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at the top level of the folder only, and directory_iterator promises no order. The tests
// therefore compare the count, and take folders[0] only after checking that there is exactly one.
std::vector<fs::path> supportFolders(const fs::path& tmp) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("quorvane-support-")) out.push_back(entry.path());
  }
  return out;
}

class AttachmentFlows : public test::SupportViewsFixture {
 protected:
  // The recorder is shared by all tests of the program, so what an earlier test opened must be
  // dropped first.
  AttachmentFlows() { kHandler.clear(); }
  ~AttachmentFlows() override {
    // A derived destructor runs before that of its base, so the fixture's own members still stand
    // while the toast is cleared and pending work is pumped.
    test::clearShownToast();
    // Downloads still on their way end before the service goes.
    test::pumpPending();
  }

  // The column owns the managed tile, so the returned pointer is good only while the column lives.
  AttachmentTile* tileOf(Gtk::Box& column, SupportAttachment attachment) {
    auto* tile = Gtk::manage(new AttachmentTile(attachment, {}, media));
    column.pack_start(*tile, Gtk::PACK_SHRINK);
    return tile;
  }

  ImageViewerPage* viewer() const {
    // Null while no viewer is in the tree, so the same call serves to wait for its opening and for
    // its closing.
    return findViewer(router->view());
  }
  // Searches depth first and returns the first page found; a widget that is no container ends its
  // branch.
  static ImageViewerPage* findViewer(Gtk::Widget& root) {
    if (auto* page = dynamic_cast<ImageViewerPage*>(&root)) return page;
    if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
      for (auto* child : c->get_children()) {
        if (auto* found = findViewer(*child)) return found;
      }
    }
    return nullptr;
  }
};

// The two pictures differ in width, 60 against 900, so the width of the decoded picture tells
// which body is on show.
TEST_F(AttachmentFlows, APictureTileOpensTheViewerOnTheFullPictureNotTheThumbnail) {
  const auto thumb = uploads.serve("support/9/thumb.png", test::imageBytes("png", 60, 40), "image/png");
  const auto full = uploads.serve("support/9/full.png", test::imageBytes("png", 900, 600), "image/png");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* tile = tileOf(*column, {.id = "a", .type = "image/png", .url = full, .thumbnail = thumb, .filename = "screen.png"});
  show(*column);
  ASSERT_TRUE(test::pumpUntil([&] { return tile->image()->shown() == AttachmentImage::Shown::image; }));
  EXPECT_EQ(tile->image()->canvas().pixbuf()->get_width(), 60);
  // The tile has drawn the thumbnail by now, so a count of zero proves that the full picture waits
  // for the tap.
  EXPECT_EQ(fx.service.countOf(full), 0u);
  ASSERT_TRUE(click(*tile));
  ASSERT_TRUE(test::pumpUntil([&] { return viewer() != nullptr; }));
  ImageViewerPage* page = viewer();
  EXPECT_EQ(page->image().url(), fx.service.url(full));
  ASSERT_TRUE(test::pumpUntil([&] { return page->image().shown() == AttachmentImage::Shown::image; }));
  EXPECT_EQ(page->image().canvas().pixbuf()->get_width(), 900) << "contained, at its own size";
  EXPECT_EQ(fx.service.countOf(full), 1u);
  // The zoom is held between 0.8 and 2.5, so 9 comes back as 2.5 and 0.1 as 0.8.
  page->image().canvas().setZoom(9);
  EXPECT_DOUBLE_EQ(page->image().canvas().zoom(), 2.5);
  page->image().canvas().setZoom(0.1);
  EXPECT_DOUBLE_EQ(page->image().canvas().zoom(), 0.8);
  // A tap on the picture closes the viewer.
  ASSERT_TRUE(click(page->image().canvas()));
  ASSERT_TRUE(test::pumpUntil([&] { return viewer() == nullptr; }));
}

// An empty body is a std::logic_error, which the provider's retry loop passes on at once. The
// error view therefore appears after one request, without any of the retry waits.
TEST_F(AttachmentFlows, AnEmptyBodyShowsTheBrokenPictureAndATapFetchesAgain) {
  const auto empty = uploads.serveEmpty("support/9/empty.png");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* tile = tileOf(*column, {.id = "a", .type = "image/png", .url = empty});
  show(*column);
  ASSERT_TRUE(test::pumpUntil([&] { return tile->image()->shown() == AttachmentImage::Shown::error; }));
  EXPECT_EQ(fx.service.countOf(empty), 1u) << "a program error is not tried again";
  ASSERT_TRUE(click(tile->image()->errorTarget()));
  // The count is awaited before the view: the view may still show the first error, and waiting for
  // that alone could succeed before the second fetch began.
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(empty) == 2u; }));
  ASSERT_TRUE(test::pumpUntil([&] { return tile->image()->shown() == AttachmentImage::Shown::error; }));
  // The provider's own failure text stays inside.
  auto failed = media.container->read(attachmentBytesProvider(fx.service.url(empty)));
  // Asserted rather than expected, because error() below is of use only when there is one.
  ASSERT_TRUE(failed.hasError());
  try {
    // An exception of another type would leave the test body and fail the test, so the type is
    // checked along with the text.
    std::rethrow_exception(failed.error());
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "empty attachment body (status 200)");
  }
}

// Two 404 replies come before the picture, so build waits 200 ms and then 400 ms and succeeds on
// the third request, well inside the 20 s limit.
TEST_F(AttachmentFlows, AFailedRequestIsTriedAgainByItselfUntilThePictureComes) {
  const std::string path = "/uploads/support/9/flaky.png";
  test::Reply picture = test::Reply::text(200, test::imageBytes("png", 50, 30));
  picture.contentType = "image/png";
  fx.service.script("GET", path, {test::Reply::text(404, "{\"detail\":\"Not found.\"}"),
                                  test::Reply::text(404, "{\"detail\":\"Not found.\"}"), picture});
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* tile = tileOf(*column, {.id = "f", .type = "image/png", .url = path});
  show(*column);
  // Waits for the placeholder to go, not for the picture, so an error shown between two tries
  // would end the wait and fail the next line.
  ASSERT_TRUE(test::pumpUntil([&] { return tile->image()->shown() != AttachmentImage::Shown::placeholder; }, 20s));
  EXPECT_EQ(tile->image()->shown(), AttachmentImage::Shown::image) << "the failures were tried again, not shown";
  EXPECT_EQ(tile->image()->canvas().pixbuf()->get_width(), 50);
  EXPECT_EQ(fx.service.countOf(path), 3u);
}

TEST_F(AttachmentFlows, APictureReportsItsLoadOnceAfterItIsShownAndAgainAfterAFreshFetch) {
  const auto path = uploads.serve("support/9/grows.png", test::imageBytes("png", 120, 90), "image/png");
  int loaded = 0;
  bool shownWhenReported = true;
  // Declared ahead of the tile because the callback captures it by reference and reads it when the
  // load is reported, after the assignment below.
  AttachmentTile* tile = nullptr;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  tile = Gtk::manage(new AttachmentTile({.id = "g", .type = "image/png", .url = path}, [&] {
    ++loaded;
    // Folded with its earlier value, so one report made too early keeps it false to the end. GTK 3
    // gives a widget a height of 1 until it is laid out, so more than 1 means it has its place.
    shownWhenReported = shownWhenReported && tile->image()->shown() == AttachmentImage::Shown::image &&
                        tile->image()->canvas().get_allocated_height() > 1;
  }, media));
  column->pack_start(*tile, Gtk::PACK_SHRINK);
  show(*column);
  ASSERT_TRUE(test::pumpUntil([&] { return loaded == 1; }, 20s));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  // Gives a second, unwanted report the time to arrive before the count is checked.
  test::pumpPending();
  EXPECT_EQ(loaded, 1) << "once for the same bytes";
  // The value goes back to loading and comes again: the conversation hears of it again.
  media.container->invalidate(attachmentBytesProvider(fx.service.url(path)));
  // Invalidating drops the kept value, which would otherwise answer without a request; the second
  // fetch then shows in both counts.
  ASSERT_TRUE(test::pumpUntil([&] { return loaded == 2; }, 20s));
  EXPECT_EQ(fx.service.countOf(path), 2u);
  EXPECT_TRUE(shownWhenReported);
}

// Both rows take the same download path and part at attachmentOpenRouteFor: "TXT" is lower-cased
// to "txt", which is on its list, while "zip" is not.
TEST_F(AttachmentFlows, FileRowsDownloadIntoFreshOwnerOnlyFoldersAndOpenOrShowTheirFolder) {
  const auto notes = uploads.serve("support/9/notes.TXT", "line one\nline two\n", "text/plain");
  // The length is given by hand: P, K, two control bytes, a blank and "zip" make 8. The blank also
  // ends the hex escape before the letters.
  const auto archive = uploads.serve("support/9/archive.zip", std::string("PK\x03\x04 zip", 8), "application/zip");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* notesRow = tileOf(*column, {.id = "n", .type = "file", .url = notes, .size = 18, .filename = "notes.TXT"});
  auto* archiveRow = tileOf(*column, {.id = "z", .type = "file", .url = archive, .filename = "archive.zip"});
  show(*column);
  EXPECT_FALSE(notesRow->isImage());
  ASSERT_TRUE(click(*notesRow));
  ASSERT_TRUE(test::pumpUntil([] { return !kHandler.received().empty(); }, 20s));
  auto folders = supportFolders(temp.path());
  ASSERT_EQ(folders.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
  // The mask leaves only the permission bits, as st_mode also holds the kind of file.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The name keeps its capitals on disk; lower-casing serves only the choice of route.
  const fs::path written = folders[0] / "notes.TXT";
  // The handler of the desktop entry is given the file (GIO hands a local file over by its path).
  EXPECT_EQ(kHandler.received(), std::vector<std::string>{written.string()});
  std::ifstream in(written);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line one\nline two\n");
  EXPECT_EQ(test::shownToastText(), "Downloading attachment…") << "after the default application, nothing more";

  // Without this the wait below would be met by the first file, and the later count of one would
  // be wrong.
  kHandler.clear();
  test::clearShownToast();  // it lies over the rows
  ASSERT_TRUE(click(*archiveRow));
  ASSERT_TRUE(test::pumpUntil([] { return !kHandler.received().empty(); }, 20s)) << test::shownToastText();
  ASSERT_TRUE(test::pumpUntil([] { return test::shownToastText() == "The file is saved — its folder is open. Only open attachments you trust."; }));
  folders = supportFolders(temp.path());
  ASSERT_EQ(folders.size(), 2u) << "every open downloads into a folder of its own";
  const auto received = kHandler.received();
  ASSERT_EQ(received.size(), 1u);
  // The end of the folder's name differs from run to run, so only its beginning can be compared.
  EXPECT_TRUE(received[0].starts_with(temp.path().string() + "/quorvane-support-")) << received[0];
  EXPECT_FALSE(received[0].ends_with("archive.zip")) << "the archive itself is never launched";
}

// The body of 60,000,000 bytes is 7,571,200 over the cap of 52,428,800, so the download breaks off
// after part of the file is on disk.
TEST_F(AttachmentFlows, ABodyPastTheCapStopsWithTheFailureToastAndLeavesNoFile) {
  const auto huge = uploads.serveLarge("support/9/huge.bin", 60'000'000);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* row = tileOf(*column, {.id = "h", .type = "file", .url = huge, .size = 60'000'000, .filename = "huge.bin"});
  show(*column);
  ASSERT_TRUE(click(*row));
  ASSERT_TRUE(test::pumpUntil([] { return test::shownToastText() == "Couldn't open the attachment"; }, 60s));
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure);
  // downloadAttachment removes the file but keeps its folder, so an empty folder is right here.
  // The removal comes before the failure is passed on, so it is done once the toast shows.
  for (const auto& folder : supportFolders(temp.path())) {
    EXPECT_TRUE(fs::is_empty(folder)) << "the cut-off file is gone: " << folder;
  }
  EXPECT_TRUE(kHandler.received().empty());
  // The picture path holds no more than the cap either.
  auto fetching = fetchAttachmentBytes(async::runUntil(media.container->read(apiClientProvider.future()), 20s)->http(),
                                       fx.service.url(huge));
  // Called directly and not through the provider, so the error arrives as thrown, with no retry
  // loop in between.
  EXPECT_THROW(async::runUntil(fetching, 60s), http::DownloadTooLarge);
}

// A second server stands in for the other host and counts what reaches it. The picture, the file
// row and the tap on the error view are all tried before that count is read.
TEST_F(AttachmentFlows, AnotherHostsUrlIsNeverRequested) {
  test::LoopbackServer other({.https = true});
  other.on("GET", "/files/x.png", test::Reply::text(200, "x"));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* picture = tileOf(*column, {.id = "p", .type = "image/png", .url = other.url("/files/x.png")});
  auto* file = tileOf(*column, {.id = "f", .type = "file", .url = other.url("/files/report.pdf"), .filename = "report.pdf"});
  show(*column);
  EXPECT_EQ(picture->image()->shown(), AttachmentImage::Shown::error);
  EXPECT_EQ(picture->fullUrl(), "");
  ASSERT_TRUE(click(*file));
  ASSERT_TRUE(test::pumpUntil([] { return test::shownToastText() == "Couldn't open the attachment"; }));
  ASSERT_TRUE(click(picture->image()->errorTarget()));
  test::pumpPending();
  EXPECT_EQ(other.requestCount(), 0u);
  // The folder is made at the first chunk or after a finished empty answer, and neither happened.
  EXPECT_TRUE(supportFolders(temp.path()).empty()) << "a refused fetch makes no folder";
}

TEST_F(AttachmentFlows, HeicPhotosDecodeInTheTileAndTheViewer) {
  ASSERT_TRUE(test::useAppFonts());
  const auto heic = uploads.serve("support/9/photo.heic", heicBytes(temp.path()), "image/heic");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  // The type says "file", so the picture is recognised by its name alone, and the capitals test
  // that the match ignores case.
  auto* tile = tileOf(*column, {.id = "h", .type = "file", .url = heic, .filename = "IMG_0042.HEIC"});
  show(*column);
  ASSERT_TRUE(tile->isImage());
  ASSERT_TRUE(test::pumpUntil([&] { return tile->image()->shown() != AttachmentImage::Shown::placeholder; }, 20s));
  ASSERT_EQ(tile->image()->shown(), AttachmentImage::Shown::image);
  EXPECT_EQ(tile->image()->canvas().pixbuf()->get_height(), 64);
  // The screenshot needs a drawn frame; a decoded picture alone does not mean that the window has
  // painted it.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), test::shotsDirectory("support-views") + "/heic-tile.png"));
  ASSERT_TRUE(click(*tile));
  // The page appears some time after the click, so it is tested for null before its image is
  // asked.
  ASSERT_TRUE(test::pumpUntil([&] { return viewer() && viewer()->image().shown() == AttachmentImage::Shown::image; }, 20s));
  EXPECT_EQ(viewer()->image().canvas().pixbuf()->get_width(), 96);
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), test::shotsDirectory("support-views") + "/heic-viewer.png"));
}

// Needs no fixture: both texts are refused before anything is handed to the desktop. The first has
// another scheme and the second is no URI, and both end in the same exception.
TEST(AttachmentOpeners, OnlyFileUrisAreHandedToTheDesktop) {
  EXPECT_THROW(async::runUntil(openFileUri("https://example.com/a.pdf"), 5s), std::invalid_argument);
  EXPECT_THROW(async::runUntil(openFileUri("not a uri"), 5s), std::invalid_argument);
}

}  // namespace
}  // namespace qv
