#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/qr_path.h"

namespace qv {
namespace {

std::string httpsOfLength(std::size_t length) {
  std::string link = "https://a.io/";
  while (link.size() < length) link += 'x';
  return link;
}

TEST(BuildQrPath, SmallestVersionAtLevelL) {
  const std::vector<std::pair<std::size_t, int>> cases = {{14, 21}, {17, 21}, {18, 25}, {32, 25}, {33, 29}};
  for (const auto& [length, modules] : cases) {
    const auto path = buildQrPath(httpsOfLength(length));
    ASSERT_TRUE(path.has_value()) << length;
    EXPECT_EQ(path->moduleCount, modules) << length;
  }
  // The longest safe link still fits a symbol.
  const auto longest = buildQrPath(httpsOfLength(512));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ((longest->moduleCount - 17) % 4, 0);
}

TEST(BuildQrPath, OnlySafeHttpsLinks) {
  const std::vector<std::string> refused = {"http://a.io/x",       "https://a.io/a b", "https://a.io/\x01",
                                            httpsOfLength(513),   "https://user@a.io/", "https://u:p@a.io/",
                                            "",                    "ftp://a.io",       "https:///nohost"};
  for (const auto& text : refused) EXPECT_FALSE(buildQrPath(text).has_value()) << text;
}

TEST(BuildQrPath, RowsOfRunsTopToBottomLeftToRight) {
  const auto path = buildQrPath("https://quorvane.example/link/ABC123");
  ASSERT_TRUE(path.has_value());
  const int n = path->moduleCount;
  // The top row starts with the left finder's seven dark modules and ends with the right
  // finder's, whose run closes at n.
  ASSERT_FALSE(path->rects.empty());
  EXPECT_EQ(path->rects.front(), (QrRect{0, 0, 7, 1}));
  QrRect lastOfTopRow{};
  for (const auto& r : path->rects) {
    if (r.y0 == 0) lastOfTopRow = r;
  }
  EXPECT_EQ(lastOfTopRow, (QrRect{n - 7, 0, n, 1}));
  for (std::size_t i = 0; i < path->rects.size(); ++i) {
    const auto& r = path->rects[i];
    EXPECT_EQ(r.y1, r.y0 + 1);
    EXPECT_LT(r.x0, r.x1);
    EXPECT_LE(r.x1, n);
    if (i > 0) {
      const auto& before = path->rects[i - 1];
      // Ordered, and runs of one row never touch (they would be one run).
      EXPECT_TRUE(before.y0 < r.y0 || (before.y0 == r.y0 && before.x1 < r.x0)) << i;
    }
  }
  // The timing row alternates between the finders: single-module runs on even columns.
  for (int x = 8; x < n - 8; ++x) EXPECT_EQ(path->isDark(x, 6), x % 2 == 0) << x;
}

TEST(AssistantIcon, StrokedInTheCallersColourOnTransparency) {
  const std::string svg = assistantIconSvg(Argb{0x80112233});
  EXPECT_NE(svg.find("stroke=\"#112233\""), std::string::npos);
  EXPECT_NE(svg.find("stroke-opacity=\"0.5020\""), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 48, 48);
  auto cr = Cairo::Context::create(surface);
  renderAssistantIcon(cr, 48, Argb{0xFFFF0000});
  surface->flush();
  const auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + x * 4);
  };
  // On the bubble's top edge (y = 3 of 24), in the middle of the sparkle's outline, and the
  // empty centre of the bubble between them.
  EXPECT_EQ(pixel(24, 6) >> 24, 0xFFu);
  EXPECT_EQ(pixel(24, 6) & 0x00FFFFFFu, 0x00FF0000u);
  EXPECT_GT(pixel(24, 14) >> 24, 0x80u);  // just below the sparkle's upper tip, (12, 6.5)
  EXPECT_EQ(pixel(10, 20), 0u);           // inside the bubble, off the sparkle
  EXPECT_EQ(pixel(2, 2), 0u);             // outside
}

}  // namespace
}  // namespace qv
