#include "ui/kit/fonts.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtkmm/widget.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <filesystem>

#include <fmt/format.h>

namespace qv {

std::string textFontFamilies() { return fmt::format("\"{}\", \"{}\", sans-serif", kTextFontFamily, kEmojiFontFamily); }

namespace {

// The bundled files of the middle weights name their own family ("Onest Medium", "Onest
// SemiBold") and only 400 and 700 carry the plain one, so a request for the family at 500 or
// 600 matched the nearest of those two. This puts the weight's own family first for such a
// request, leaving every other request as it is.
std::string middleWeightRules() {
  std::string rules = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\"><fontconfig>";
  // FcWeightFromOpenType maps 500 to 100 and 600 to 180; the ranges take what lies between.
  struct Band {
    const char* suffix;
    int from, to;  // fontconfig weights, to exclusive
  };
  for (const char* family : {kTextFontFamily, kMonoFontFamily}) {
    for (const Band& band : {Band{"Medium", 90, 140}, Band{"SemiBold", 140, 195}}) {
      rules += fmt::format(
          "<match target=\"pattern\"><test name=\"family\"><string>{0}</string></test>"
          "<test name=\"weight\" compare=\"more_eq\"><int>{2}</int></test>"
          "<test name=\"weight\" compare=\"less\"><int>{3}</int></test>"
          "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>{0} {1}</string></edit></match>",
          family, band.suffix, band.from, band.to);
    }
  }
  rules += "</fontconfig>";
  return rules;
}

}  // namespace

bool registerAppFonts(const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // Pango loads fontconfig's configuration on a thread of its own from the moment its font map
  // is made (the launcher makes it early in its activate); asking the font map waits for that
  // load, where fontconfig's own getter would parse every configuration file a second time on
  // this thread, beside pango's.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  FcConfig* config = PANGO_IS_FC_FONT_MAP(map) ? pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(map)) : nullptr;
  if (!config) config = FcConfigGetCurrent();
  if (!config) return false;
  if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()))) return false;
  // Once per configuration: a second set of the same rules would name the family twice.
  static FcConfig* ruled = nullptr;
  if (ruled != config) {
    const std::string rules = middleWeightRules();
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue)) ruled = config;
  }
  // Pango caches what fontconfig knew when its font map was made; tell it the set changed.
  if (PANGO_IS_FC_FONT_MAP(map)) {
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  }
  return true;
}

void useFractionalTextMetrics(Gtk::Widget& widget) {
  // Merged over the screen's options by the toolkit, so only the metrics' hinting changes.
  static cairo_font_options_t* const options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
  gtk_widget_set_font_options(widget.gobj(), options);
  // The widget keeps this context for its lifetime; the toolkit updates only its font, options
  // and direction, so the setting stays.
  pango_context_set_round_glyph_positions(gtk_widget_get_pango_context(widget.gobj()), FALSE);
}

}  // namespace qv
