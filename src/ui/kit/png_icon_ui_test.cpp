// PNG icons in real windows at both window scales, pixel for pixel against their files; the
// bundled PNG icons against the SVGs they were rendered from; files that cannot be read.

#include <fmt/format.h>
#include "qv_build_paths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/gtk_test.h"
#include "ui/kit/png_icon.h"
#include "ui/kit/svg_renderer.h"

namespace qv {
namespace {

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// An unreadable file still gives a non-null surface, in an error state, so callers check its
// status before comparing.
SurfacePtr pngSurface(const std::string& path) {
  return SurfacePtr(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
}

// A new image surface is fully transparent, which makes it both an empty canvas and the reference
// for "nothing drawn".
SurfacePtr blankSurface(int px) {
  return SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px), &cairo_surface_destroy);
}

// The largest difference of one channel between two ARGB32 surfaces of one size; -1 when their
// sizes differ.
int largestChannelDifference(cairo_surface_t* a, cairo_surface_t* b) {
  // Pending drawing has to be written out before the bytes are read directly.
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return -1;
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    // Each surface is walked by its own stride, as the row padding may differ even at equal
    // widths.
    const unsigned char* rowA = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char* rowB = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    // Compares the four bytes of each pixel one by one, so the order of the channels does not
    // matter. The bytes are widened to int first, so the difference can be negative before abs.
    for (int i = 0; i < 4 * w; ++i) worst = std::max(worst, std::abs(rowA[i] - rowB[i]));
  }
  return worst;
}

bool transparent(cairo_surface_t* s) {
  // The reference is a square of the surface's width; a surface that is not square would give -1
  // and count as not transparent.
  auto blank = blankSurface(cairo_image_surface_get_width(s));
  return largestChannelDifference(s, blank.get()) == 0;
}

std::string brandPng(const char* name) { return fmt::format("{}/assets/icons/brand/{}", QV_SOURCE_DIR, name); }

// "<name>-<size>.png" as its name and size; nothing for any other file name.
std::optional<std::pair<std::string, int>> sizedPngName(const std::string& file) {
  const std::string suffix = ".png";
  // The length check comes first: it rules out a bare ".png" and keeps the subtraction from going
  // below zero.
  if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
  const std::string stem = file.substr(0, file.size() - suffix.size());
  // The last dash splits the name, so "a-b-20.png" gives "a-b" and 20.
  const auto dash = stem.rfind('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == stem.size()) return {};
  const std::string digits = stem.substr(dash + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  return std::pair{stem.substr(0, dash), std::stoi(digits)};
}

struct ScaleCase {
  const char* file;
  int scale;
};

class PngIconAtScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(PngIconAtScale, DrawsTheFileOfTheWindowScalePixelForPixel) {
  const ScaleCase c = GetParam();
  // A display opened while GDK_SCALE is set keeps that window scale; only this test's own.
  g_setenv("GDK_SCALE", std::to_string(c.scale).c_str(), true);
  test::PrivateDisplay display;
  g_unsetenv("GDK_SCALE");
  test::TestWindow window{120, 80};
  auto* icon = Gtk::manage(new PngIcon(brandPng(c.file), 20));
  window.setChild(GTK_WIDGET(icon->gobj()));
  // The scale factor and allocation checked next are only settled once the window is on screen.
  ASSERT_TRUE(window.showAndWait());
  ASSERT_EQ(icon->get_scale_factor(), c.scale);
  // At exactly 20 × 20 the icon has no centring offset, so its pixels line up with those of the
  // file.
  ASSERT_EQ(icon->get_allocated_width(), 20);
  ASSERT_EQ(icon->get_allocated_height(), 20);

  auto drawn = blankSurface(20 * c.scale);
  // Lets the widget draw in logical units onto real pixels. At scale 2 the surface is 40 × 40, and
  // the 40 px file, drawn at factor 0.5, lands one to one. No resampling takes place, so a
  // difference of 0 can be demanded.
  cairo_surface_set_device_scale(drawn.get(), c.scale, c.scale);
  cairo_t* cr = cairo_create(drawn.get());
  gtk_widget_draw(GTK_WIDGET(icon->gobj()), cr);
  cairo_destroy(cr);
  auto expected = pngSurface(pngPathForScale(brandPng(c.file), c.scale));
  ASSERT_EQ(cairo_surface_status(expected.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(largestChannelDifference(drawn.get(), expected.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(BrandIcons, PngIconAtScale,
                         testing::Values(ScaleCase{"google-20.png", 1}, ScaleCase{"google-20.png", 2},
                                         ScaleCase{"telegram-20.png", 1}, ScaleCase{"telegram-20.png", 2}));

// Every "<name>-<size>.png" (and its "@2x") beside "<name>.svg" in the assets is what the SVG
// renderer draws at that size: an edited SVG whose PNGs were not made again fails here.
TEST(PngIcon, BundledImagesAreTheirSvgsRenderedAtTheirSizes) {
  ASSERT_EQ(svgRendererError(), "");
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fmt::format("{}/assets", QV_SOURCE_DIR))) {
    const std::string file = entry.path().filename().string();
    const auto sized = sizedPngName(file);
    if (!sized) continue;
    const auto svg = entry.path().parent_path() / (sized->first + ".svg");
    // A sized PNG with no SVG of its name beside it has nothing to be compared with and is passed
    // over.
    if (!std::filesystem::exists(svg)) continue;
    for (int scale : {1, 2}) {
      SCOPED_TRACE(fmt::format("{} at {}x", file, scale));
      // For a size of 20 this renders 20 px against the file itself, then 40 px against its "@2x"
      // sibling, which must exist too.
      const int px = sized->second * scale;
      auto rendered = blankSurface(px);
      cairo_t* cr = cairo_create(rendered.get());
      ::_RsvgHandle* handle = svgHandleFromFile(svg.string());
      ASSERT_NE(handle, nullptr);
      renderSvgDocument(handle, cr, 0, 0, px, px);
      g_object_unref(handle);
      cairo_destroy(cr);
      auto committed = pngSurface(pngPathForScale(entry.path().string(), scale));
      ASSERT_EQ(cairo_surface_status(committed.get()), CAIRO_STATUS_SUCCESS);
      // Written unpremultiplied and read back premultiplied: a unit of rounding at most.
      const int difference = largestChannelDifference(rendered.get(), committed.get());
      // Differing sizes give -1, which would pass the upper limit below, so it is ruled out here.
      EXPECT_GE(difference, 0) << "sizes differ";
      EXPECT_LE(difference, 1);
      ++compared;
    }
  }
  // Keeps the test from passing when the walk finds no pairs. Two PNGs at two scales make four
  // comparisons.
  EXPECT_GE(compared, 4);
}

TEST(PngIcon, FilesThatCannotBeReadDrawNothingAndAMissingDoubleDrawsTheSingle) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("qv-png-icon-{}", getpid());
  std::filesystem::create_directories(folder);
  std::ofstream((folder / "text.png").string()) << "not a picture";
  // The unnamed stream creates the file and closes it at the end of the statement, leaving it at
  // zero bytes.
  std::ofstream((folder / "empty.png").string());
  // Copied without its "@2x" sibling, so drawing it at scale 2 has to fall back to this file.
  std::filesystem::copy_file(brandPng("google-20.png"), folder / "single.png");
  struct Case {
    const char* file;
    int scale;
    bool drawn;
  };
  for (const Case& c : {Case{"missing.png", 1, false}, Case{"missing.png", 2, false}, Case{"text.png", 1, false},
                        Case{"empty.png", 2, false}, Case{"single.png", 2, true}}) {
    SCOPED_TRACE(fmt::format("{} at {}x", c.file, c.scale));
    ScaledPng image((folder / c.file).string());
    // The second pass uses what the first one remembered, whether an image or a failed read, and
    // must give the same result.
    for (int time = 0; time < 2; ++time) {
      // A fresh target for each pass, so pixels from the first cannot make an empty second draw
      // look successful.
      auto target = blankSurface(20 * c.scale);
      cairo_surface_set_device_scale(target.get(), c.scale, c.scale);
      cairo_t* cr = cairo_create(target.get());
      EXPECT_EQ(image.draw(cr, c.scale, 0, 0, 20), c.drawn);
      cairo_destroy(cr);
      // Checks the returned flag against the pixels: true must have left something visible and
      // false nothing.
      EXPECT_EQ(transparent(target.get()), !c.drawn);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qv
