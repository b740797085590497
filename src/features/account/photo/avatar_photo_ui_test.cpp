// The profile photo flows in real windows on a private display, signed in against the fake
// service: the engine's own GTK file chooser answered by typed paths, the sheets driven by
// xdotool clicks and drags, the upload decoded back from what the fake service received, the
// toasts and error lines read as the user sees them, and the sheets shot in every look.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/photo/avatar_action_sheet.h"
#include "features/account/photo/avatar_crop_sheet.h"
#include "features/account/photo/avatar_fixtures_testing.h"
#include "features/account/photo/avatar_photo_flow.h"
#include "features/account/photo/avatar_photo_texts.h"
#include "features/support/attachments/attachment_sources.h"
#include "features/support/attachments/host_channels_testing.h"
#include "platform/files/files.h"
#include "service/api/signed_in_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_account_security.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeAccountSecurity;
using test::Reply;

constexpr const char* kChooserTitle = "Open File";  // the chooser's own: the flow gives none

// Owns a copy of the pixels, so it stays valid after the loader is gone. Left at its defaults, a
// width of 0 stands for "nothing decoded"; at() does no range check and must not be called then.
struct Decoded {
  int width = 0, height = 0;
  bool alpha = false;
  std::vector<guchar> pixels;
  int stride = 0, channels = 0;
  test::Rgb at(int x, int y) const {
    const guchar* p = pixels.data() + y * stride + x * channels;
    return {p[0], p[1], p[2]};
  }
};

// Errors of the loader are not reported here: bytes that give no picture come back as an empty
// Decoded, and the caller's check of the size fails. The pixels are copied out before the loader,
// which owns them, is released.
Decoded decodePng(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  Decoded d;
  if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) {
    d.width = gdk_pixbuf_get_width(p), d.height = gdk_pixbuf_get_height(p), d.alpha = gdk_pixbuf_get_has_alpha(p);
    d.stride = gdk_pixbuf_get_rowstride(p), d.channels = gdk_pixbuf_get_n_channels(p);
    const guchar* px = gdk_pixbuf_get_pixels(p);
    d.pixels.assign(px, px + static_cast<std::size_t>(d.stride) * d.height);
  }
  g_object_unref(loader);
  return d;
}

// Accepts up to 14 per channel, as scaling and JPEG compression do not keep colours exact.
bool near(test::Rgb a, test::Rgb b) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int(a[k]) - int(b[k])) > 14) return false;
  return true;
}

// Members are built in this order and destroyed in reverse, so the private display exists before
// the host and the window and outlasts them. Each test opens the page first and then starts flows;
// the futures are kept in `flows` so that a test can wait for the latest one and TearDown for them
// all.
class AvatarPhotoTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"1280x1024x24"};
  test::HostChannels host;
  engine::BinaryMessenger* messenger = &host.app();
  // The override reads `messenger` when the provider is built, not when the fixture is, so a test
  // can still replace it before its first flow.
  test::SignedInService fx{
      true, {supportHostMessengerProvider.overrideWith([this](state::Ref&) { return messenger; })}, "qv-photo-"};
  FakeAccountSecurity security{fx.service};
  files::TempDir pictures{"qv-photo-files-"};
  test::LookWindow window{"account-photo"};
  Gtk::Box* page = nullptr;
  std::vector<async::Future<void>> flows;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    // The host's window keeps out of the way of the clicks on the page.
    gtk_window_move(host.window(), 800, 0);
    // The flows read the session and call the service, so no test begins before the sign-in has
    // come through.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  void TearDown() override {
    // A flow still waiting on a sheet or the chooser ends with the window.
    window.close();
    for (auto& flow : flows) EXPECT_TRUE(test::pumpUntil([&] { return flow.isReady(); }, 60s));
    resetToastsForTests();
  }

  state::ProviderContainer& c() { return *fx.container; }
  // None means either that nobody is signed in or that the user has no photo.
  std::optional<std::string> avatarUrl() {
    const auto& auth = c().read(sessionProvider);
    const auto* in = auth.hasValue() ? auth.value().as<SignedInAuthState>() : nullptr;
    return in ? in->user.avatarUrl : std::nullopt;
  }
  // Removal goes to the same path, so only PUT requests count as uploads.
  std::size_t uploads() {
    std::size_t n = 0;
    for (const auto& r : fx.service.requestsTo(FakeAccountSecurity::kAvatarPath)) n += r.method == "PUT";
    return n;
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = pictures.path() / name;
    files::writeFileAtomically(path, bytes);
    return path.string();
  }

  // Must come before start(), which dereferences `page`.
  void openPage(bool dark = false, bool russian = false) {
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    ASSERT_TRUE(window.show(page, dark, russian));
  }
  void start(bool hasPhoto) {
    flows.push_back(openAvatarActions(*page, c(), hasPhoto));
  }
  GtkWidget* chooser(std::chrono::milliseconds within = 60s) { return host.waitForChooser(kChooserTitle, within); }
  // Each turn looks for the chooser without waiting, so this returns as soon as the dialog has
  // closed.
  bool chooserGone() {
    return test::pumpUntil([&] { return host.waitForChooser(kChooserTitle, 0ms) == nullptr; });
  }
  // Picks the file in the chooser that is open, as the user types it.
  void pick(const std::string& path) {
    GtkWidget* dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::typeIntoChooser(dialog, path));
    ASSERT_TRUE(chooserGone());
  }
  AvatarCropSheet* cropSheet() { return test::waitForModalContent<AvatarCropSheet>(); }
  // The toast that is shown once it says something; empty when none came.
  std::string toastWithin(std::chrono::milliseconds within = 60s) {
    test::pumpUntil([] { return !test::shownToastText().empty(); }, within);
    return test::shownToastText();
  }
  // A click on Save once the sheet has laid out what changed (an error line above it).
  bool clickSave(AvatarCropSheet& sheet, int nth = 0) {
    return test::pumpUntil([&] { return sheet.saveButton().is_sensitive() && sheet.saveButton().get_mapped(); }) &&
           test::waitForFrame(GTK_WIDGET(sheet.gobj())) && test::clickNearCentre(sheet.saveButton(), nth);
  }
  // Save clicked, the sheet closed after an upload.
  void saveAndWait(AvatarCropSheet& sheet) {
    const auto before = uploads();
    ASSERT_TRUE(clickSave(sheet));
    ASSERT_TRUE(test::pumpUntil([&] { return uploads() == before + 1; }, 60s));
    ASSERT_EQ(toastWithin(), "Photo updated");
    ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }, 30s));
  }
  // With nothing stored this is an empty Decoded, so a check of its width fails plainly.
  Decoded uploaded() {
    const auto bytes = security.avatar();
    return bytes ? decodePng(*bytes) : Decoded{};
  }
  // A click on the zoom slider's trough at `fraction` of its length (0 its start, 1 its end).
  bool clickSlider(AvatarCropSheet& sheet, double fraction) {
    GdkRectangle trough;
    gtk_range_get_range_rect(GTK_RANGE(sheet.zoomSlider().gobj()), &trough);
    const int x = trough.x + static_cast<int>(std::lround(fraction * (trough.width - 1)));
    const double before = sheet.zoomSlider().get_value();
    const bool moved = test::clickWidgetAt(sheet.zoomSlider(), x, trough.y + trough.height / 2) &&
                       test::pumpUntil([&] { return sheet.zoomSlider().get_value() != before; });
    if (!moved) ADD_FAILURE() << "the slider stayed at " << before << " after a click at " << x << " of " << trough.x << "+" << trough.width;
    return moved;
  }
};

TEST_F(AvatarPhotoTest, NoPhotoOpensTheChooserAtOnceAndAPhotoTheTwoItemSheet) {
  openPage();
  start(false);
  GtkWidget* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(test::topModalRoute(), nullptr) << "no sheet before the chooser";
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "images");
  ASSERT_TRUE(test::pressKeys(dialog, "Escape"));
  ASSERT_TRUE(chooserGone());
  // The flow has to end before the toast is checked, or a late one would be missed.
  ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 30s));
  EXPECT_TRUE(test::shownToastText().empty()) << "a cancel ends quietly";

  start(true);
  auto* sheet = test::waitForModalContent<AvatarActionSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(host.waitForChooser(kChooserTitle, 0ms), nullptr);
  ASSERT_TRUE(test::clickWidget(sheet->chooseItem()));
  dialog = chooser();
  ASSERT_NE(dialog, nullptr) << "Choose a photo opens the chooser";
  ASSERT_TRUE(test::pressKeys(dialog, "Escape"));
  ASSERT_TRUE(chooserGone());

  // The flow before this one is not waited for here; TearDown sees that it ends.
  start(true);
  sheet = test::waitForModalContent<AvatarActionSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(test::clickWidget(sheet->removeItem()));
  ASSERT_TRUE(test::waitForConfirmDialog()) << "Remove photo asks first";
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-cancel"));
  ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 30s));
  // Counts requests of every method, so a removal sent despite the cancel would show.
  EXPECT_EQ(fx.service.countOf(FakeAccountSecurity::kAvatarPath), 0u) << "nothing removed";
}

TEST_F(AvatarPhotoTest, AChooserThatCannotOpenSaysSo) {
  messenger = nullptr;  // no host answers the chooser's channel
  openPage();
  start(false);
  // The failure reaches the flow through the picker's future and is caught there, so the user gets
  // the general text and the flow still ends normally.
  EXPECT_EQ(toastWithin(), "Couldn't open the file.");
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure);
  ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 30s));
  EXPECT_EQ(test::topModalRoute(), nullptr);
}

TEST_F(AvatarPhotoTest, RefusedFilesSayWhyAndNothingIsUploaded) {
  const std::string tooLarge = (pictures.path() / "huge.png").string();
  {
    // A sparse file one byte over 40 MiB, its first bytes a PNG's.
    files::writeFileAtomically(tooLarge, test::quadrantPng(100, 100));
    // Extending the file this way writes no data. The picture at its start is valid, so only the
    // length can be the reason for the refusal.
    ASSERT_EQ(::truncate(tooLarge.c_str(), 41'943'041), 0);
  }
  const struct {
    const char* name;
    std::string path;
    const char* toast;
  } cases[] = {
      {"63 × 2000", file("tall.png", test::quadrantPng(63, 2000)),
       "The photo is too small — it needs to be at least 64×64 pixels."},
      {"3000 × 60", file("wide.png", test::quadrantPng(3000, 60)),
       "The photo is too small — it needs to be at least 64×64 pixels."},
      {"41,943,041 bytes", tooLarge, "The file is too large — pick a photo under 40 MB."},
      {"no picture", file("notes.png", "just some notes"), "Couldn't read this image — pick another one."},
  };
  openPage();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // All rows share one page, and two neighbouring rows expect the same text: without clearing,
    // the second could pass on the first one's toast.
    test::clearShownToast();
    start(false);
    pick(k.path);
    EXPECT_EQ(toastWithin(), k.toast);
    ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 60s));
    EXPECT_EQ(test::topModalRoute(), nullptr) << "no sheet";
  }
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(AvatarPhotoTest, AHugePhotoIsDecodedAt2048AndUploadedAt512WithItsFourCorners) {
  openPage();
  start(false);
  pick(file("huge.png", test::quadrantPng(10'000, 10'000)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  // 10,000 px come down to 2048 while decoding. At zoom 1 the crop takes the whole square, so the
  // upload gets the largest side, 512.
  EXPECT_EQ(sheet->image().width(), 2048);
  EXPECT_EQ(sheet->image().height(), 2048);
  EXPECT_EQ(sheet->zoomSlider().get_value(), 1);
  saveAndWait(*sheet);
  const Decoded png = uploaded();
  EXPECT_EQ(png.width, 512);
  EXPECT_EQ(png.height, 512);
  // Points close to opposite corners show that nothing was cut off and the picture was not turned
  // or mirrored.
  EXPECT_TRUE(near(png.at(5, 5), test::kTopLeft));
  EXPECT_TRUE(near(png.at(506, 506), test::kBottomRight));
  // The sheet may close before the session has the new user, so the address is waited for.
  EXPECT_TRUE(test::pumpUntil([&] { return avatarUrl().has_value(); }, 30s)) << "the user is read again";
  EXPECT_TRUE(avatarUrl()->starts_with("/uploads/avatars/7-")) << *avatarUrl();
}

TEST_F(AvatarPhotoTest, SmallCropsUploadTheirOwnPixelsButNeverUnder64) {
  openPage();
  start(false);
  pick(file("small.png", test::quadrantPng(100, 100)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  saveAndWait(*sheet);
  // 512 is capped at the crop's 100 source pixels; the photo is not enlarged to fill it.
  EXPECT_EQ(uploaded().width, 100) << "a crop 100 source pixels wide";

  test::clearShownToast();
  start(false);
  pick(file("mid.png", test::quadrantPng(200, 200)));
  sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(clickSlider(*sheet, 1.0));
  // The base scale is 260 / 200 = 1.3, so at zoom 5 the frame covers 260 / (1.3 × 5) = 40 source
  // pixels, which the 64 px minimum then raises.
  EXPECT_EQ(sheet->view().transform().scale, 5);
  saveAndWait(*sheet);
  EXPECT_EQ(uploaded().width, 64) << "a crop of 40 source pixels";
  EXPECT_EQ(uploaded().height, 64);
}

TEST_F(AvatarPhotoTest, TheSliderKeepsTheCentrePointAndNeverUncoversAnEdge) {
  openPage();
  start(false);
  pick(file("land.png", test::quadrantPng(800, 400)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  const int w = 800, h = 400;
  // 260 / 400 = 0.65, so the photo is laid out at 520 × 260: room to pan sideways at zoom 1, none
  // up or down.
  const double base = cropBaseScale(w, h);
  auto centre = [&] {
    const CropTransform t = sheet->view().transform();
    return std::pair{(130 - t.tx) / t.scale / base, (130 - t.ty) / t.scale / base};
  };
  auto covered = [&] {
    const CropTransform t = sheet->view().transform();
    return t.tx <= 1e-6 && t.ty <= 1e-6 && t.tx + w * base * t.scale >= 260 - 1e-6 && t.ty + h * base * t.scale >= 260 - 1e-6;
  };
  EXPECT_EQ(sheet->view().transform(), initialCropTransform(w, h));
  // The wheel zooms the same way, and the slider follows.
  {
    const auto before = centre();
    // Button 4 is how X reports a wheel turn upwards.
    ASSERT_TRUE(test::clickWidget(sheet->view(), 4));
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->view().transform().scale > 1; }));
    EXPECT_NEAR(sheet->view().transform().scale, AvatarCropView::kWheelStep, 1e-9);
    EXPECT_NEAR(sheet->zoomSlider().get_value(), AvatarCropView::kWheelStep, 1e-9);
    EXPECT_NEAR(centre().first, before.first, 1e-6);
    EXPECT_NEAR(centre().second, before.second, 1e-6);
  }
  ASSERT_TRUE(test::dragWidget(sheet->view(), 60, 0));
  // The wheel's zoom alone moves tx to 130 − 260 × scale, which is below the initial −130 (at 1.1,
  // for instance, −156). Rising above −130 therefore proves that the drag moved the photo.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->view().transform().tx > initialCropTransform(w, h).tx; }));
  EXPECT_TRUE(covered());
  // The fractions rise because zooming in can always keep the centre; zooming out may have to give
  // it up to keep the frame covered.
  for (double fraction : {0.5, 0.8, 1.0}) {
    const auto before = centre();
    ASSERT_TRUE(clickSlider(*sheet, fraction)) << fraction;
    EXPECT_NEAR(centre().first, before.first, 1e-6) << fraction;
    EXPECT_NEAR(centre().second, before.second, 1e-6) << fraction;
    EXPECT_TRUE(covered()) << fraction;
  }
  // Dragged far into a corner, then all the way out: the edges hold.
  auto inCorner = [&] { return sheet->view().transform().tx == 0 && sheet->view().transform().ty == 0; };
  // At zoom 5 the photo is 2600 px wide, so tx can range over 2600 − 260 = 2340 px: at most 24
  // drags of 100, within the limit of 30. Until the corner is reached at least one axis can still
  // move, so every drag must change the transform.
  for (int drag = 0; drag < 30 && !inCorner(); ++drag) {
    const CropTransform before = sheet->view().transform();
    ASSERT_TRUE(test::dragWidget(sheet->view(), 100, 100));
    ASSERT_TRUE(test::pumpUntil([&] { return !(sheet->view().transform() == before); }));
    EXPECT_TRUE(covered());
  }
  ASSERT_TRUE(inCorner());
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->view().dragging(); })) << "the last drag let go";
  // All the way out by the keyboard: a click so soon after the drags' presses would count as
  // their double click.
  sheet->zoomSlider().grab_focus();
  // Home takes the slider to its lower end, zoom 1.
  ASSERT_TRUE(test::pressKeys(sheet->zoomSlider(), "Home"));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->zoomSlider().get_value() == 1; }));
  EXPECT_EQ(sheet->view().transform().scale, 1);
  EXPECT_TRUE(covered());
  // GTK gives no layout when the scale draws no value; the empty text then fails the comparison
  // below.
  const std::string label = sheet->zoomSlider().get_layout() ? sheet->zoomSlider().get_layout()->get_text() : "";
  EXPECT_EQ(label, "100%");
}

TEST_F(AvatarPhotoTest, ThePngCarriesNoMetadataAndIsWhiteWhereTheSourceWasTransparent) {
  openPage();
  start(false);
  const std::string jpeg = test::withGpsExif(test::quadrantJpeg(900, 600));
  // The source must really carry Exif, or its absence from the upload would say nothing.
  ASSERT_NE(jpeg.find("Exif"), std::string::npos);
  pick(file("camera.jpg", jpeg));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  saveAndWait(*sheet);
  const std::string sent = *security.avatar();
  for (const auto& type : test::pngChunkTypes(sent))
    EXPECT_TRUE(type == "IHDR" || type == "sBIT" || type == "IDAT" || type == "IEND") << type;
  EXPECT_EQ(sent.find("Exif"), std::string::npos);
  // Copied, so the checks below do not depend on how long the list of requests lives.
  const auto part = fx.service.requestsTo(FakeAccountSecurity::kAvatarPath).back().parts;
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].name, "file");
  EXPECT_EQ(part[0].filename, "avatar.png");
  EXPECT_EQ(part[0].contentType, "image/png");

  test::clearShownToast();
  start(false);
  pick(file("cut-out.png", test::halfTransparentPng(300, 300)));
  sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  saveAndWait(*sheet);
  // The transparent half is the left one: both left points must be exactly white, while the right
  // one keeps its colour.
  const Decoded png = uploaded();
  EXPECT_EQ(png.width, 300);
  EXPECT_FALSE(png.alpha);
  EXPECT_EQ(png.at(20, 20), (test::Rgb{255, 255, 255}));
  EXPECT_EQ(png.at(20, 280), (test::Rgb{255, 255, 255}));
  EXPECT_TRUE(near(png.at(280, 20), test::kTopRight));
}

TEST_F(AvatarPhotoTest, CancelUploadsNothingAndToastsNothing) {
  openPage();
  start(false);
  pick(file("photo.webp", test::quadrantWebp(400, 300)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  // Also shows that WebP gets through the whole path, at its own size because 400 is below the
  // decode limit.
  EXPECT_EQ(sheet->image().width(), 400);
  ASSERT_TRUE(test::clickWidget(sheet->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 30s));
  EXPECT_EQ(test::topModalRoute(), nullptr);
  EXPECT_EQ(uploads(), 0u);
  EXPECT_TRUE(test::shownToastText().empty());
}

TEST_F(AvatarPhotoTest, OneSaveRunsAtATimeWithEverythingElseHeld) {
  openPage();
  start(false);
  pick(file("photo.png", test::quadrantPng(300, 300)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  // press() is called directly instead of clicking through the display, so the held state is
  // checked before the main loop is pumped again and the upload can finish.
  sheet->saveButton().press();
  EXPECT_TRUE(sheet->busy());
  EXPECT_FALSE(sheet->saveButton().is_sensitive());
  EXPECT_FALSE(sheet->cancelButton().is_sensitive());
  EXPECT_FALSE(sheet->zoomSlider().is_sensitive());
  EXPECT_FALSE(sheet->view().interactive());
  // Neither a second press nor a direct call may start another upload; the count at the end shows
  // that just one request was made.
  sheet->saveButton().press();
  auto again = sheet->saveCroppedAvatar();
  EXPECT_TRUE(again.isReady()) << "a save while one runs does nothing";
  EXPECT_EQ(toastWithin(), "Photo updated");
  EXPECT_EQ(uploads(), 1u);
}

TEST_F(AvatarPhotoTest, ARefusedUploadKeepsTheSheetWithItsTextAndTheNextSaveGoesThrough) {
  openPage();
  start(false);
  pick(file("photo.png", test::quadrantPng(300, 300)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  // The 413 row has no detail in its body, so its text must come from the status alone. It also
  // differs from the text for a file refused locally, which names 40 MB.
  const struct {
    Reply reply;
    const char* text;
  } refusals[] = {
      {Reply::json(413, ""), "The file is too large."},
      {Reply::json(400, R"({"detail":"invalid_image"})"), "Couldn't read this image — pick another one."},
      {Reply::json(400, R"({"detail":"image_too_small"})"), "The photo is too small — it needs to be at least 64×64 pixels."},
      {Reply::json(429, R"({"detail":"rate_limited"})"), "Too many attempts in a row. Wait a minute and try again."},
  };
  int n = 0;
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    // Applies to one request only, so the save after the last refusal goes through with nothing to
    // reset.
    security.failNext(FakeAccountSecurity::kAvatarPath, r.reply);
    const auto before = fx.service.countOf(FakeAccountSecurity::kAvatarPath);
    ASSERT_TRUE(clickSave(*sheet, ++n));
    ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeAccountSecurity::kAvatarPath) == before + 1; }, 60s));
    // The service counts the request before the sheet has dealt with the answer, so the error line
    // is read only once the sheet is no longer busy.
    ASSERT_TRUE(test::pumpUntil([&] { return !sheet->busy(); }, 60s));
    ASSERT_TRUE(sheet->errorText().has_value());
    EXPECT_EQ(*sheet->errorText(), r.text);
    // The same pointer means that the sheet was kept, not closed and opened anew, so the user's
    // framing is not lost.
    EXPECT_EQ(test::waitForModalContent<AvatarCropSheet>(), sheet) << "the sheet stays";
    EXPECT_TRUE(sheet->saveButton().is_sensitive());
  }
  EXPECT_EQ(security.avatar(), std::nullopt);
  EXPECT_TRUE(test::shownToastText().empty());
  saveAndWait(*sheet);
  EXPECT_EQ(uploaded().width, 300);
}

TEST_F(AvatarPhotoTest, RemovalAsksAndARefusalKeepsThePhoto) {
  openPage();
  // A photo is uploaded first, so that there is something to remove and the session knows of it.
  start(false);
  pick(file("photo.png", test::quadrantPng(120, 120)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  saveAndWait(*sheet);
  ASSERT_TRUE(security.avatar().has_value());
  ASSERT_TRUE(test::pumpUntil([&] { return avatarUrl().has_value(); }, 30s));

  // The refusal comes first because it leaves the photo in place for the removal that succeeds.
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "removed");
    test::clearShownToast();
    if (refused) security.failNext(FakeAccountSecurity::kAvatarPath, Reply::json(429, R"({"detail":"rate_limited"})"));
    start(true);
    auto* actions = test::waitForModalContent<AvatarActionSheet>();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(test::clickWidget(actions->removeItem()));
    ASSERT_TRUE(test::waitForConfirmDialog());
    ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
    if (refused) {
      EXPECT_EQ(toastWithin(), "Too many attempts in a row. Wait a minute and try again.");
      EXPECT_TRUE(security.avatar().has_value()) << "the photo stays";
      EXPECT_TRUE(avatarUrl().has_value());
    } else {
      EXPECT_EQ(toastWithin(), "Photo removed");
      EXPECT_EQ(security.avatar(), std::nullopt);
      EXPECT_TRUE(test::pumpUntil([&] { return !avatarUrl().has_value(); }, 30s)) << "the user is read again";
    }
    ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 30s));
  }
}

// Reuses the fixture with a look as its parameter, so the test below runs once for each look.
class AvatarPhotoLook : public AvatarPhotoTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(AvatarPhotoLook, TheSheetsInEachLook) {
  const test::Look look = GetParam();
  openPage(look.dark, look.russian);
  // The expected texts come from the table itself, so this checks that the sheet picked the right
  // language, not the wording.
  const AvatarPhotoTexts& t = look.russian ? avatarPhotoTexts.ru : avatarPhotoTexts.en;
  start(true);
  auto* actions = test::waitForModalContent<AvatarActionSheet>();
  ASSERT_NE(actions, nullptr);
  window.shoot(fmt::format("avatar-actions-{}", look.name), 6000);
  ASSERT_TRUE(test::clickWidget(actions->chooseItem()));
  pick(file("portrait.jpg", test::quadrantJpeg(1200, 1600)));
  AvatarCropSheet* sheet = cropSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->saveButton().labelText(), t.save);
  EXPECT_EQ(std::string(sheet->view().get_accessible()->get_name()), t.frameLabel);
  EXPECT_EQ(std::string(sheet->zoomSlider().get_accessible()->get_name()), t.zoom);
  window.shoot(fmt::format("avatar-crop-{}", look.name));
  // Queued before the save, so the last shot shows the sheet with its error line.
  security.failNext(FakeAccountSecurity::kAvatarPath, Reply::json(400, R"({"detail":"invalid_image"})"));
  // Moves the zoom off its start, so that shot also shows a photo zoomed in.
  ASSERT_TRUE(clickSlider(*sheet, 0.4));
  const auto before = fx.service.countOf(FakeAccountSecurity::kAvatarPath);
  ASSERT_TRUE(clickSave(*sheet));
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeAccountSecurity::kAvatarPath) == before + 1; }, 60s));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->errorText().has_value() && !sheet->busy(); }, 60s));
  window.shoot(fmt::format("avatar-crop-refused-{}", look.name));
  // After a refusal Cancel must work again, and the flow ends through it.
  ASSERT_TRUE(test::clickWidget(sheet->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return flows.back().isReady(); }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Looks, AvatarPhotoLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
