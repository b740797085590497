#include "ui/kit/fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <filesystem>

#include <fmt/format.h>

namespace qv {

std::string textFontFamilies() { return fmt::format("\"{}\", \"{}\", sans-serif", kTextFontFamily, kEmojiFontFamily); }

bool registerAppFonts(const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // Pango loads fontconfig's configuration on a thread of its own from the moment GTK starts;
  // asking its font map waits for that, where fontconfig's own getter would parse every
  // configuration file a second time on this thread, beside pango's.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  FcConfig* config = PANGO_IS_FC_FONT_MAP(map) ? pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(map)) : nullptr;
  if (!config) config = FcConfigGetCurrent();
  if (!config) return false;
  if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()))) return false;
  // Pango caches what fontconfig knew when its font map was made; tell it the set changed.
  if (PANGO_IS_FC_FONT_MAP(map)) {
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  }
  return true;
}

}  // namespace qv
