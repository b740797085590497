#pragma once
// What a live change of palette leaves behind: the palette labels (texts and icons) on show that
// are not drawn in their own colour under the palette now in force.
//
//   setPaletteScope(root, AppPalette::dark());
//   EXPECT_THAT(test::labelsOffPalette(root, AppPalette::dark()), testing::IsEmpty());

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "support/widget_lookup.h"
#include "ui/kit/palette_text.h"

namespace qv::test {

// The RGB the label's markup draws its text in.
inline std::optional<std::uint32_t> drawnColour(const PaletteLabel& label) {
  const std::string markup = label.get_label().raw();
  const auto at = markup.find("foreground=\"#");
  if (at == std::string::npos || markup.size() < at + 19) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(markup.substr(at + 13, 6), nullptr, 16));
}

// "text: drawn #RRGGBB, wants #RRGGBB" for each mapped palette label at or below `root` that
// is off the palette.
inline std::vector<std::string> labelsOffPalette(Gtk::Widget& root, const AppPalette& palette) {
  std::vector<std::string> off;
  for (PaletteLabel* label : findDescendants<PaletteLabel>(root)) {
    if (!label->get_mapped()) continue;
    const std::uint32_t wanted = label->textStyle().colour.resolve(palette).value & 0xFFFFFFu;
    const auto drawn = drawnColour(*label);
    if (drawn != wanted) {
      off.push_back(fmt::format("{}: drawn #{:06X}, wants #{:06X}", label->plainText(), drawn.value_or(0), wanted));
    }
  }
  return off;
}

}  // namespace qv::test
