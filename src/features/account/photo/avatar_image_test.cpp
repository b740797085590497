// The photo's rules on real pictures: the decode size and its refusals, the crop frame's
// transform and the square it cuts, and the PNG that is sent, decoded back.
#include "features/account/photo/avatar_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "features/account/photo/avatar_fixtures_testing.h"
#include "features/account/security/account_security_error.h"

namespace qv {
namespace {

using test::Rgb;

// The caller owns the returned reference and must unref it. The loader owns the pixbuf it hands
// out, so a reference is taken before the loader is dropped. Because the loader is fixed to PNG,
// bytes of another format fail the expectations here.
GdkPixbuf* decodedPng(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* p = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return p;
}

// Rows are stepped by the rowstride, which may be wider than width × channels. Only the first
// three bytes are read, so an alpha channel is ignored. x and y must lie inside the image.
Rgb pixelOf(GdkPixbuf* p, int x, int y) {
  const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return {px[0], px[1], px[2]};
}

// JPEG compression and scaling shift colours a little, so each channel may differ by 12; a
// difference of 13 fails.
bool near(Rgb a, Rgb b) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int(a[k]) - int(b[k])) > 12) return false;
  return true;
}

// Only AvatarImageException is turned into a value; another exception type ends the test. The
// value after ADD_FAILURE merely satisfies the return type, so a file that decodes fails the test
// even where unreadable was expected.
AvatarImageProblem problemOf(const std::string& bytes) {
  try {
    decodeAvatarImage(bytes);
  } catch (const AvatarImageException& e) {
    return e.problem();
  }
  ADD_FAILURE() << "decoded";
  return AvatarImageProblem::unreadable;
}

// Worked rows: 4000 × 2048 / 6000 = 1365.3 gives 1365, 60 × 2048 / 3000 = 40.96 gives 41, and 10 ×
// 2048 / 100,000 = 0.2 is raised to 1. A longer side of exactly 2048 is left as it is.
TEST(AvatarDecode, TargetSizesBringTheLongerSideTo2048) {
  const struct {
    PixelSize in, out;
  } cases[] = {
      {{10'000, 10'000}, {2048, 2048}}, {{6000, 4000}, {2048, 1365}}, {{3000, 60}, {2048, 41}},
      {{2048, 100}, {2048, 100}},       {{63, 2000}, {63, 2000}},     {{100'000, 10}, {2048, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(avatarDecodeTargetSize(c.in), c.out) << c.in.width << "x" << c.in.height;
}

TEST(AvatarDecode, EveryKindOfFileDecodesAtItsTargetOrIsRefusedWithItsProblem) {
  const struct {
    const char* name;
    std::string bytes;
    PixelSize size;
  } decoded[] = {
      {"a 10,000 px PNG", test::quadrantPng(10'000, 10'000), {2048, 2048}},
      {"a JPEG with a position", test::withGpsExif(test::quadrantJpeg(800, 600)), {800, 600}},
      {"a WebP", test::quadrantWebp(300, 200), {300, 200}},
      {"a transparent PNG", test::halfTransparentPng(200, 200), {200, 200}},
  };
  for (const auto& c : decoded) {
    SCOPED_TRACE(c.name);
    const AvatarImage image = decodeAvatarImage(c.bytes);
    EXPECT_EQ((PixelSize{image.width(), image.height()}), c.size);
  }
  // The oversized row holds no picture at all, yet tooLarge is expected: the length has to be
  // judged before any decoding, or it would come out as unreadable. The 63 × 2000 row needs no
  // scaling and misses the 64 px minimum by one.
  const struct {
    const char* name;
    std::string bytes;
    AvatarImageProblem problem;
  } refused[] = {
      {"63 × 2000", test::quadrantPng(63, 2000), AvatarImageProblem::tooSmall},
      {"3000 × 60, 41 px once decoded", test::quadrantPng(3000, 60), AvatarImageProblem::tooSmall},
      {"one byte over 40 MiB", std::string(kAvatarFileLimit + 1, '\0'), AvatarImageProblem::tooLarge},
      {"text", "plain text, no picture", AvatarImageProblem::unreadable},
      {"nothing", "", AvatarImageProblem::unreadable},
      {"a PNG signature before junk", std::string("\x89PNG\r\n\x1a\n", 8) + "junk junk junk junk", AvatarImageProblem::unreadable},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(problemOf(c.bytes), c.problem);
  }
}

TEST(AvatarCrop, TheFrameStartsCoveredAndCentredAndZoomKeepsItsCentre) {
  const int w = 400, h = 200;  // base scale 1.3: laid out 520 × 260
  EXPECT_DOUBLE_EQ(cropBaseScale(w, h), 1.3);
  const CropTransform start = initialCropTransform(w, h);
  // The laid-out width is 520, so centring gives (260 − 520) / 2 = −130, and the height fits
  // exactly. Back in source pixels that is 130 / 1.3 = 100 for the left edge and 260 / 1.3 = 200
  // for the side.
  EXPECT_EQ(start, (CropTransform{-130, 0, 1}));
  EXPECT_EQ(avatarCropRect(start, w, h), (CropRect{100, 0, 200}));

  // The source point under the frame's centre, and whether the frame is covered.
  auto centreOf = [&](const CropTransform& t) {
    const double b = cropBaseScale(w, h);
    // Inverts the transform for the frame's middle, 130 of 260: take off the translation, then
    // divide by the zoom and the base scale. At the start this gives (260 / 1.3, 130 / 1.3) =
    // (200, 100), the image's own centre.
    return std::pair{(130 - t.tx) / t.scale / b, (130 - t.ty) / t.scale / b};
  };
  auto covered = [&](const CropTransform& t) {
    const double b = cropBaseScale(w, h);
    return t.tx <= 1e-9 && t.ty <= 1e-9 && t.tx + w * b * t.scale >= 260 - 1e-9 && t.ty + h * b * t.scale >= 260 - 1e-9;
  };
  // Each step starts from the last result, so drift would add up. Nothing is panned here, which is
  // why the centre can be kept even when zooming out to 1.
  CropTransform t = start;
  for (double zoom : {2.0, 5.0, 3.3, 1.0, 4.0}) {
    const auto before = centreOf(t);
    t = applyCropZoom(t, zoom, w, h);
    EXPECT_DOUBLE_EQ(t.scale, zoom);
    EXPECT_TRUE(covered(t)) << zoom;
    EXPECT_NEAR(centreOf(t).first, before.first, 1e-9) << zoom;
    EXPECT_NEAR(centreOf(t).second, before.second, 1e-9) << zoom;
  }
  // Panned into a corner, a zoom out cannot keep the centre without uncovering an edge: the
  // edge wins.
  t = panCrop(applyCropZoom(start, 4, w, h), 5000, 5000, w, h);
  EXPECT_EQ(t.tx, 0);
  EXPECT_EQ(t.ty, 0);
  t = applyCropZoom(t, 1, w, h);
  EXPECT_TRUE(covered(t));
  EXPECT_EQ(avatarCropRect(t, w, h), (CropRect{0, 0, 200}));
  t = panCrop(t, -5000, -5000, w, h);
  EXPECT_TRUE(covered(t));
  // At zoom 1 the spare width is 520 − 260 = 260, so the far pan stops at tx = −260; 260 / 1.3 =
  // 200, and the crop ends at 200 + 200 = 400, the image's right edge.
  EXPECT_EQ(avatarCropRect(t, w, h), (CropRect{200, 0, 200}));
}

// The side is capped by whole source pixels, so 100.7 gives 100, and a crop of 40 is scaled up to
// 64.
TEST(AvatarPng, SidesFollowTheCropsSourcePixels) {
  const AvatarImage image(test::quadrantPixbuf(2048, 2048));
  const struct {
    CropRect rect;
    int side;
  } cases[] = {
      {{0, 0, 2048}, 512},   // zoom 1 on a 10,000 px photo decoded at 2048
      {{10, 10, 100.7}, 100},  // 512, 384 and 256 all capped at 100
      {{0, 0, 40}, 64},
      {{0, 0, 300}, 300},
  };
  for (const auto& c : cases) {
    GdkPixbuf* back = decodedPng(encodeAvatarPng(image, c.rect));
    EXPECT_EQ(gdk_pixbuf_get_width(back), c.side) << c.rect.side;
    EXPECT_EQ(gdk_pixbuf_get_height(back), c.side) << c.rect.side;
    g_object_unref(back);
  }
}

TEST(AvatarPng, ThePngIsTheCropOnWhiteWithoutTheSourcesMetadata) {
  {
    const std::string jpeg = test::withGpsExif(test::quadrantJpeg(800, 600));
    // Without this check, finding no Exif in the PNG would prove nothing.
    ASSERT_NE(jpeg.find("Exif"), std::string::npos);
    const AvatarImage image = decodeAvatarImage(jpeg);
    const CropTransform t = initialCropTransform(image.width(), image.height());
    const std::string png = encodeAvatarPng(image, avatarCropRect(t, image.width(), image.height()));
    // Only the picture itself: no text, time, EXIF or other chunk of what the source carried.
    for (const auto& type : test::pngChunkTypes(png)) {
      EXPECT_TRUE(type == "IHDR" || type == "sBIT" || type == "IDAT" || type == "IEND") << type;
    }
    EXPECT_EQ(png.find("Exif"), std::string::npos);
    GdkPixbuf* back = decodedPng(png);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(back));
    // The crop is 600 source pixels wide, more than 512, so the first candidate side is used
    // uncapped.
    EXPECT_EQ(gdk_pixbuf_get_width(back), 512);
    // The centred square of 600 source pixels: its corners lie in the four quadrants.
    EXPECT_TRUE(near(pixelOf(back, 20, 20), test::kTopLeft));
    EXPECT_TRUE(near(pixelOf(back, 490, 20), test::kTopRight));
    EXPECT_TRUE(near(pixelOf(back, 20, 490), test::kBottomLeft));
    EXPECT_TRUE(near(pixelOf(back, 490, 490), test::kBottomRight));
    g_object_unref(back);
  }
  {
    const AvatarImage image = decodeAvatarImage(test::halfTransparentPng(200, 200));
    GdkPixbuf* back = decodedPng(encodeAvatarPng(image, {0, 0, 200}));
    EXPECT_EQ(gdk_pixbuf_get_width(back), 200);
    // White is compared exactly, without the tolerance, so any trace of the transparent pixels'
    // own colour would show.
    EXPECT_EQ(pixelOf(back, 10, 10), (Rgb{255, 255, 255})) << "transparent comes out white";
    EXPECT_EQ(pixelOf(back, 10, 190), (Rgb{255, 255, 255}));
    EXPECT_TRUE(near(pixelOf(back, 190, 10), test::kTopRight));
    EXPECT_TRUE(near(pixelOf(back, 190, 190), test::kBottomRight));
    g_object_unref(back);
  }
}

TEST(AvatarPng, EachHolderReleasesItsOwnHandle) {
  AvatarImage picked(test::quadrantPixbuf(100, 100));
  // The copy takes a reference of its own, so releasing `picked` leaves the pixels alive for
  // `sheet`.
  AvatarImage sheet = picked;
  picked.release();
  EXPECT_TRUE(picked.released());
  EXPECT_EQ(sheet.width(), 100) << "the sheet's clone still holds the pixels";
  EXPECT_NO_THROW(encodeAvatarPng(sheet, {0, 0, 100}));
  // A released image has a null pixbuf; rendering it must end in the ordinary unreadable problem.
  try {
    renderAvatarPng(picked, {0, 0, 100}, 64);
    ADD_FAILURE() << "rendered a released image";
  } catch (const AvatarImageException& e) {
    EXPECT_EQ(e.problem(), AvatarImageProblem::unreadable);
  }
}

}  // namespace
}  // namespace qv
