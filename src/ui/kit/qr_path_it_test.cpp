// Rendered QR codes read back by a real decoder (zbarimg).
#include <cairomm/context.h>
#include "qv_build_paths.h"
#include <cairomm/surface.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gtk_test.h"
#include "support/prerequisites.h"
#include "ui/kit/qr_path.h"

namespace qv {
namespace {

// `command -v` exits with 0 only when the shell finds the program, so nothing is decoded here yet.
bool haveZbar() { return test::runProgram({"sh", "-c", "command -v zbarimg"}) == 0; }

// The path drawn black on white, `scale` pixels a module, with the standard quiet zone.
std::string writeQrPng(const QrPath& path, const std::string& file, int scale = 6) {
  // Four modules of white on each side; decoders rely on this margin to find the symbol.
  const int quiet = 4;
  // A version 1 symbol has 21 modules, so its picture is (21 + 8) * 6 = 174 pixels wide.
  const int side = (path.moduleCount + 2 * quiet) * scale;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, side, side);
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(1, 1, 1);
  cr->paint();
  cr->set_source_rgb(0, 0, 0);
  for (const auto& r : path.rects) {
    // The run {0, 0, 7, 1} becomes a box 42 by 6 pixels at (24, 24). All edges fall on whole
    // pixels, so no grey seams appear between rows.
    cr->rectangle((r.x0 + quiet) * scale, (r.y0 + quiet) * scale, (r.x1 - r.x0) * scale, (r.y1 - r.y0) * scale);
  }
  // The rectangles gathered in one path are filled together.
  cr->fill();
  surface->write_to_png(file);
  return file;
}

TEST(QrPathDecoded, ZbarReadsBackTheExactLink) {
  QV_REQUIRE_OR_SKIP(haveZbar(), "zbarimg (zbar-tools)");
  const std::filesystem::path dir = std::filesystem::path(QV_BINARY_DIR) / "kit-qr";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> links = {
      "https://a.io/abcd",                                             // 17 characters, version 1
      "https://quorvane.example/tv/link?code=AB12CD34&from=desktop",  // mixed case and a query
      "https://quorvane.example/" + std::string(300, 'z'),           // a large symbol
  };
  int index = 0;
  for (const auto& link : links) {
    const auto path = buildQrPath(link);
    ASSERT_TRUE(path.has_value()) << link;
    const std::string file = writeQrPng(*path, (dir / fmt::format("qr-{}.png", index++)).string());
    std::string out;
    // All symbologies are switched off and QR alone back on, so no other barcode type can be read
    // into the picture; `--raw` leaves out the type prefix.
    ASSERT_EQ(test::runProgram({"zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", file}, {}, &out), 0) << link;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_EQ(out, link);
  }
}

}  // namespace
}  // namespace qv
