// The bundled fonts as the kit's labels lay them out: each weight from its own file in both
// scripts, and small text at the fonts' own advances, so word gaps stay open.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pango/pangofc-font.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ui/kit/fonts.h"
#include "ui/kit/palette_text.h"
#include "support/app_look.h"

namespace qv {
namespace {

class FontsUiTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
};

// The file names of the faces the label's text is drawn from, one per run.
std::vector<std::string> facesOf(Gtk::Label& label) {
  std::vector<std::string> faces;
  PangoLayoutIter* it = pango_layout_get_iter(label.get_layout()->gobj());
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(run->item->analysis.font));
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
      faces.push_back(std::filesystem::path(reinterpret_cast<const char*>(file)).filename().string());
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return faces;
}

TEST_F(FontsUiTest, EveryWeightIsDrawnFromItsOwnFileInBothScripts) {
  struct Case {
    const char* family;
    const char* filePrefix;
  };
  for (const Case& c : {Case{kTextFontFamily, "onest"}, Case{kMonoFontFamily, "jetbrains-mono"}}) {
    for (int weight : {400, 500, 600, 700}) {
      for (const auto& [text, script] : {std::pair{"Routing rules", "latin"}, std::pair{"Правила маршрутизации", "cyrillic"}}) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.family, weight, text));
        PaletteLabel label(text, PaletteTextStyle{.size = 13, .weight = weight, .family = std::string(c.family)});
        EXPECT_EQ(facesOf(label), std::vector<std::string>{fmt::format("{}-{}-{}-normal.ttf", c.filePrefix, script, weight)});
      }
    }
  }
}

TEST_F(FontsUiTest, SmallTextKeepsTheFontsProportionsAndItsWordGaps) {
  // The home's quick controls' label style, and the same text ten times as large.
  const auto style = [](double scale) {
    return PaletteTextStyle{.size = 11.5 * scale, .weight = 500, .letterSpacing = -0.1 * scale, .family = std::string(kTextFontFamily)};
  };
  for (const char* text : {"All via VPN", "Routing rules", "System proxy", "Всё через VPN", "Системный прокси"}) {
    SCOPED_TRACE(text);
    PaletteLabel small(text, style(1));
    PaletteLabel large(text, style(10));
    int smallWidth = 0, largeWidth = 0, height = 0;
    small.get_layout()->get_size(smallWidth, height);
    large.get_layout()->get_size(largeWidth, height);
    // Advances rounded to whole pixels glyph by glyph drift by up to a pixel or two over a label.
    EXPECT_NEAR(smallWidth / double(PANGO_SCALE), largeWidth / 10.0 / PANGO_SCALE, 0.5);
    // Every word gap, from the space's start to the next letter's, is at least two pixels wide
    // (the kerned space before "VPN" came out under two when rounded).
    const std::string s = small.get_layout()->get_text();
    for (std::size_t at = s.find(' '); at != std::string::npos; at = s.find(' ', at + 1)) {
      const Pango::Rectangle space = small.get_layout()->index_to_pos(static_cast<int>(at));
      const Pango::Rectangle next = small.get_layout()->index_to_pos(static_cast<int>(at + 1));
      EXPECT_GE(next.get_x() - space.get_x(), 2 * PANGO_SCALE) << "gap at byte " << at;
    }
  }
}

}  // namespace
}  // namespace qv
