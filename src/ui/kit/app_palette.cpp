/*
 * Holds the light and dark colour sets, blends colours and whole palettes, and brings a palette to
 * widgets in two ways. applyPaletteCss turns it into one style sheet for the screen, while code
 * that paints or builds markup asks paletteOf, which climbs from a widget to the nearest palette
 * set by setPaletteScope and falls back to the dark set. The two are independent: a scope leaves
 * the sheet as it is, and loading a sheet sets no scope. Scoped palettes and bottom insets are
 * heap copies attached to the widget as GObject data, freed when replaced or when the widget goes.
 */
#include "ui/kit/app_palette.h"

#include <fmt/format.h>
#include <glib.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>

#include "ui/kit/fonts.h"
#include "ui/kit/palette_text.h"

namespace qv {

namespace {

// Keys of the data attached to widgets. GObject hands back an untyped pointer, so under the first
// key there may only be an AppPalette and under the second only a double, as the readers cast
// without a check.
constexpr const char* kPaletteKey = "qv-app-palette";
constexpr const char* kInsetKey = "qv-bottom-inset";

// Rounds to the nearest step, so 0 → 255 at 0.5 gives 128. The clamp matters when t leaves 0…1:
// 200 → 250 at 1.5 would be 275, which does not fit in a byte, and becomes 255.
std::uint8_t lerpChannel(std::uint8_t a, std::uint8_t b, double t) {
  const double v = std::round(a + (static_cast<double>(b) - a) * t);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Visits the colours in a fixed order on which toString relies for its names and the hash for its
// result. A new colour has to be added here, in the name list, in lerpPalette and in both built-in
// sets.
template <class F>
void forEachField(const AppPalette& p, F fn) {
  for (const Argb* c : {&p.background, &p.surface, &p.surfaceRaised, &p.surfaceHigh, &p.textPrimary, &p.textSecondary,
                        &p.textMuted, &p.textFaint, &p.border, &p.borderStrong, &p.inverseFill, &p.onInverse, &p.overlay,
                        &p.success, &p.warning, &p.danger, &p.skeletonBase, &p.skeletonHighlight})
    fn(*c);
}

// Up through the parents; a menu is a window of its own, so its way up goes on through the
// widget it is attached to (a choice row's menu takes the row's palette).
const AppPalette* scopedPalette(const Gtk::Widget& widget) {
  // The const is cast away only because GTK's getters take plain pointers; nothing on the way up
  // is changed.
  for (GtkWidget* w = const_cast<GtkWidget*>(widget.gobj()); w != nullptr;) {
    // Looked up before climbing, so a widget's own scope counts and the nearest one wins over
    // those further out.
    if (auto* p = static_cast<const AppPalette*>(g_object_get_data(G_OBJECT(w), kPaletteKey))) return p;
    GtkWidget* attached = GTK_IS_MENU(w) ? gtk_menu_get_attach_widget(GTK_MENU(w)) : nullptr;
    w = attached != nullptr ? attached : gtk_widget_get_parent(w);
  }
  return nullptr;
}

}  // namespace

std::string Argb::toString() const { return fmt::format("Argb(0x{:08X})", value); }

// Gives the alpha as a fraction with four significant digits: 0x14 is 20 / 255, written 0.07843.
// fmt writes a decimal point whatever the locale, which CSS needs.
std::string Argb::css() const {
  return fmt::format("rgba({},{},{},{:.4g})", red(), green(), blue(), alpha() / 255.0);
}

// Blends the four channels separately, alpha included, without premultiplying; t = 0 gives a and t
// = 1 gives b exactly. Each byte is widened to 32 unsigned bits before its shift, since a byte
// promoted to int would overflow when an alpha of 128 or more moves up by 24.
Argb lerpArgb(Argb a, Argb b, double t) {
  return Argb{(std::uint32_t{lerpChannel(a.alpha(), b.alpha(), t)} << 24) |
              (std::uint32_t{lerpChannel(a.red(), b.red(), t)} << 16) |
              (std::uint32_t{lerpChannel(a.green(), b.green(), t)} << 8) | lerpChannel(a.blue(), b.blue(), t)};
}

void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb c) {
  cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
}

// Built on the first call and kept until the program ends, so the reference may be held. The
// values go by position in the order of the struct's fields, with the alpha in the top byte:
// 0x140A0C10 is a nearly black colour at about 8 %.
const AppPalette& AppPalette::light() {
  static const AppPalette p{{0xFFF6F5F0}, {0xFFFFFFFF}, {0xFFFFFFFF}, {0xFFFAFAF6}, {0xFF0B0C0F}, {0xFF2E3138},
                            {0xFF6A6D74}, {0xFF9CA0A6}, {0x140A0C10}, {0x240A0C10}, {0xFF0B0C0F}, {0xFFF4F4F0},
                            {0x0F0B0C0F}, {0xFF11975E}, {0xFFB57A18}, {0xFFDB3B25}, {0xFFE3E2DC}, {0xFFEAE9E3}};
  return p;
}

const AppPalette& AppPalette::dark() {
  static const AppPalette p{{0xFF0B0C0F}, {0xFF111318}, {0xFF16191F}, {0xFF1C2027}, {0xFFF4F4F0}, {0xFFC7C8C2},
                            {0xFF8B8D88}, {0xFF5F615D}, {0x14FFFFFF}, {0x24FFFFFF}, {0xFFF4F4F0}, {0xFF0B0C0F},
                            {0x1AF4F4F0}, {0xFF2BD485}, {0xFFF0B34E}, {0xFFFF6E5B}, {0xFF1C2027}, {0xFF16191F}};
  return p;
}

// Derived from the colours and not stored, so it also answers for a blended palette. In the dark
// set the background weighs about 12 and the primary text about 244, hence dark; equal weights
// count as light.
bool AppPalette::isDark() const {
  auto luma = [](Argb c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); };
  return luma(background) < luma(textPrimary);
}

std::string AppPalette::toString() const {
  std::string out = "AppPalette(";
  // Matched to the colours by index alone, so the order must be the one in which forEachField
  // visits them.
  const char* names[] = {"background", "surface",     "surfaceRaised", "surfaceHigh", "textPrimary", "textSecondary",
                         "textMuted",  "textFaint",   "border",        "borderStrong", "inverseFill", "onInverse",
                         "overlay",    "success",     "warning",       "danger",      "skeletonBase", "skeletonHighlight"};
  std::size_t i = 0;
  forEachField(*this, [&](const Argb& c) {
    out += fmt::format("{}{}: {:08X}", i ? ", " : "", names[i], c.value);
    ++i;
  });
  return out + ")";
}

// Without a second palette the first comes back unchanged, whatever t is. The result is filled by
// position, so two swapped lines would still compile and only mix up the colours.
AppPalette lerpPalette(const AppPalette& self, const std::optional<AppPalette>& other, double t) {
  if (!other) return self;
  const AppPalette& o = *other;
  return AppPalette{lerpArgb(self.background, o.background, t),
                    lerpArgb(self.surface, o.surface, t),
                    lerpArgb(self.surfaceRaised, o.surfaceRaised, t),
                    lerpArgb(self.surfaceHigh, o.surfaceHigh, t),
                    lerpArgb(self.textPrimary, o.textPrimary, t),
                    lerpArgb(self.textSecondary, o.textSecondary, t),
                    lerpArgb(self.textMuted, o.textMuted, t),
                    lerpArgb(self.textFaint, o.textFaint, t),
                    lerpArgb(self.border, o.border, t),
                    lerpArgb(self.borderStrong, o.borderStrong, t),
                    lerpArgb(self.inverseFill, o.inverseFill, t),
                    lerpArgb(self.onInverse, o.onInverse, t),
                    lerpArgb(self.overlay, o.overlay, t),
                    lerpArgb(self.success, o.success, t),
                    lerpArgb(self.warning, o.warning, t),
                    lerpArgb(self.danger, o.danger, t),
                    lerpArgb(self.skeletonBase, o.skeletonBase, t),
                    lerpArgb(self.skeletonHighlight, o.skeletonHighlight, t)};
}

// Builds the whole sheet as text from one palette; nothing is loaded here. Several rules lean on
// CSS precedence, where the more specific selector wins and, between equals, the later one, so
// moving lines can change the look.
std::string paletteCss(const AppPalette& p) {
  // Icons on the inverse toast surface read in the other set's colours.
  const AppPalette& opposite = p.isDark() ? AppPalette::light() : AppPalette::dark();
  const std::string fonts = textFontFamilies();
  std::string css;
  // Doubled braces are fmt's way to write a single one. The rules added as plain literals further
  // down do not pass through fmt and so use single braces.
  css += fmt::format("window, .qv-background {{ background-color: {}; color: {}; font-family: {}; }}\n",
                     p.background.css(), p.textPrimary.css(), fonts);
  css += fmt::format(".qv-surface {{ background-color: {}; }}\n", p.surface.css());
  css += fmt::format(".qv-surface-raised {{ background-color: {}; }}\n", p.surfaceRaised.css());
  css += fmt::format(".qv-text-primary {{ color: {}; }}\n", p.textPrimary.css());
  css += fmt::format(".qv-text-secondary {{ color: {}; }}\n", p.textSecondary.css());
  css += fmt::format(".qv-text-muted {{ color: {}; }}\n", p.textMuted.css());
  css += fmt::format(".qv-text-faint {{ color: {}; }}\n", p.textFaint.css());
  css += fmt::format(".qv-success {{ color: {}; }} .qv-warning {{ color: {}; }} .qv-danger {{ color: {}; }}\n",
                     p.success.css(), p.warning.css(), p.danger.css());
  css += fmt::format(".qv-icon {{ font-family: \"{}\"; font-feature-settings: \"liga\"; }}\n", kIconFontFamily);
  // Buttons of the kit draw only their text; the toolkit's bevel would fight the palette.
  css += fmt::format(
      "button.qv-text-button, button.qv-dialog-action, button.qv-tab-item {{ background: none; border: none; "
      "box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; padding: 8px 12px; color: {}; }}\n",
      p.textPrimary.css());
  css += fmt::format("button.qv-text-button:hover, button.qv-dialog-action:hover {{ background-color: {}; }}\n",
                     p.overlay.css());
  // Two classes outrank the single class of the general button rule, so the danger colour replaces
  // the primary text colour wherever this line stands.
  css += fmt::format("button.qv-dialog-action.qv-destructive {{ color: {}; }}\n", p.danger.css());
  css += "button.qv-dialog-action label { font-weight: 600; }\n";
  // A radius far beyond half the height makes the ends fully round at whatever height the button
  // gets.
  css += fmt::format(
      "button.qv-outlined-stadium {{ background: none; box-shadow: none; text-shadow: none; border-radius: 999px; "
      "border: 1px solid {}; padding: 8px 18px; color: {}; }}\n",
      p.borderStrong.css(), p.textPrimary.css());
  css += fmt::format("button.qv-outlined-stadium:hover {{ background-color: {}; }}\n", p.overlay.css());
  css += "button.qv-text-button:disabled, button.qv-outlined-stadium:disabled { opacity: 0.5; }\n";
  // Buttons the kit draws whole (clearButtonChrome): no bevel, padding or least size of the
  // toolkit's, in every state; a round tap target keeps 32 px.
  css += "button.qv-chromeless { background: none; border: none; box-shadow: none; text-shadow: none; "
         "-gtk-icon-shadow: none; padding: 0; min-height: 0; min-width: 0; border-radius: 999px; }\n";
  // The second class lifts this rule above the one before it, which sets the least size to 0.
  css += "button.qv-chromeless.qv-round-tap { min-height: 32px; min-width: 32px; }\n";
  // The rich text's quote toggle: its fill is the message style's quote button background.
  css += fmt::format("button.qv-chromeless.qv-quote-toggle {{ background-color: {}; }}\n",
                     scaleAlpha(p.textPrimary, 0.1).css());
  css += fmt::format(".qv-info-panel {{ background-color: {}; border: 1px solid {}; border-radius: 14px; }}\n",
                     p.surfaceRaised.css(), p.border.css());
  // Has the same specificity as the shared button rule near the top, which gives tab items a
  // padding of 8px 12px. It wins only because it comes later, so it has to stay below that rule.
  css += "button.qv-tab-item { padding: 0; border-radius: 999px; }\n";
  // The toast is drawn inverted: the primary text colour is its fill and the background colour its
  // text. This is why its icons take their colours from the opposite set.
  css += fmt::format(
      ".qv-toast {{ background-color: {}; border-radius: 22px; box-shadow: 0 3px 10px rgba(0,0,0,0.18); }}\n",
      p.textPrimary.css());
  css += fmt::format(".qv-toast-message {{ color: {}; }}\n", p.background.css());
  css += fmt::format(".qv-toast-icon-success {{ color: {}; }} .qv-toast-icon-failure {{ color: {}; }}\n",
                     opposite.success.css(), opposite.danger.css());
  css += fmt::format(
      "button.qv-toast-action {{ background: none; border: none; box-shadow: none; text-shadow: none; color: {}; "
      "padding: 6px 12px; }}\nbutton.qv-toast-action label {{ color: {}; font-weight: 700; }}\n",
      p.background.css(), p.background.css());
  css += fmt::format(
      ".qv-dialog {{ background-color: {}; color: {}; border-radius: 22px; border: 1px solid {}; "
      "box-shadow: 0 8px 24px rgba(0,0,0,0.18); padding: 20px 20px 12px 20px; }}\n",
      p.surfaceRaised.css(), p.textPrimary.css(), p.border.css());
  css += ".qv-dialog-title { font-size: 18px; font-weight: 600; }\n";
  css += fmt::format(".qv-dialog-message {{ color: {}; }}\n", p.textSecondary.css());
  css += fmt::format(
      ".qv-sheet {{ background-color: {}; color: {}; border-radius: 22px 22px 0 0; border: 1px solid {}; "
      "border-bottom: none; }}\n",
      p.surface.css(), p.textPrimary.css(), p.border.css());
  css += fmt::format(".qv-sheet-handle {{ background-color: {}; border-radius: 2px; }}\n", p.borderStrong.css());
  return css;
}

// The caller keeps the handle: the first call creates the provider in it, and later calls load new
// text into the same provider, which replaces all its earlier rules. Without a default screen the
// text is still loaded, and a later call that finds a screen attaches it.
void loadScreenSheet(Glib::RefPtr<Gtk::CssProvider>& sheet, const std::string& css, int priority) {
  if (!sheet) sheet = Gtk::CssProvider::create();
  sheet->load_from_data(css);
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  // Marked on the screen itself, once per sheet: a screen of a closed display goes with its
  // mark, and a later default screen (another display) gets the sheet too.
  const std::string mark = fmt::format("qv-screen-sheet-{}", static_cast<const void*>(sheet->gobj()));
  // A provider already on this screen picks up the new text by itself; adding it on every palette
  // change would pile up entries.
  if (g_object_get_data(G_OBJECT(screen->gobj()), mark.c_str())) return;
  Gtk::StyleContext::add_provider_for_screen(screen, sheet, priority);
  g_object_set_data(G_OBJECT(screen->gobj()), mark.c_str(), GINT_TO_POINTER(1));
}

// One provider serves the whole program, so each call swaps the complete sheet for that of the new
// palette. The application priority puts it above the theme and below the user's own style file.
Glib::RefPtr<Gtk::CssProvider> applyPaletteCss(const AppPalette& palette) {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  loadScreenSheet(provider, paletteCss(palette), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return provider;
}

// The reference may point into the copy a widget owns. It is valid only until that scope is
// replaced, cleared or destroyed with its widget, so read it when needed and do not store it.
const AppPalette& paletteOf(const Gtk::Widget& widget) {
  if (const auto* p = scopedPalette(widget)) return *p;
  return AppPalette::dark();
}

void setPaletteScope(Gtk::Widget& widget, const AppPalette& palette) {
  // The widget owns this copy, and GObject deletes the previous one as the new one is stored. The
  // copy is made first, so passing the result of paletteOf for the same widget works.
  g_object_set_data_full(G_OBJECT(widget.gobj()), kPaletteKey, new AppPalette(palette),
                         [](gpointer p) { delete static_cast<AppPalette*>(p); });
  // Everything below follows at once: palette labels and icons take their markup again,
  // painters read the palette on the draw that follows.
  repaintPaletteBelow(widget);
}

// Storing null runs the deleter of the old copy, after which lookups climb on to the next scope or
// the dark set. Any reference taken from this scope ends here.
void clearPaletteScope(Gtk::Widget& widget) { g_object_set_data(G_OBJECT(widget.gobj()), kPaletteKey, nullptr); }

std::string MonoTextStyle::toString() const {
  return fmt::format("MonoTextStyle(family: {}, size: {}, weight: {}, letterSpacing: {}, colour: {}, lineHeight: {})",
                     family, size, weight, letterSpacing, colour.toString(), lineHeight);
}

// Letter spacing is a share of the font size: 0.05 at size 14 gives 0.7, or 717 units, beside a
// size of 14336. The text is escaped, so characters such as < and & show as themselves and cannot
// break the markup.
std::string MonoTextStyle::markup(const std::string& text) const {
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  // Pango wants letter spacing in 1/1024 pt and the size in 1/1024 pt as well.
  const int spacing = static_cast<int>(std::lround(letterSpacing * size * 1024.0));
  // Pango refuses an alpha of 0; 1 % is as good as invisible.
  const int alphaPercent = std::max(1, static_cast<int>(std::lround(colour.alpha() / 255.0 * 100.0)));
  // Pango takes colour and opacity apart: 0x140A0C10 becomes the foreground #0A0C10 with an alpha
  // of 8%, so the top byte is masked off here.
  std::string out = fmt::format(
      "<span font_family=\"{}\" size=\"{}\" weight=\"{}\" letter_spacing=\"{}\" foreground=\"#{:06X}\" "
      "fgalpha=\"{}%\" line_height=\"{}\">{}</span>",
      family, static_cast<int>(std::lround(size * 1024.0)), weight, spacing, colour.value & 0xFFFFFFu, alphaPercent,
      lineHeight, escaped);
  // The escaped copy belongs to this function, and the finished string no longer refers to it.
  g_free(escaped);
  return out;
}

// The colour is fixed at the time of the call, either the one given or the primary text of the
// widget's palette. After a palette change the style has to be built again.
MonoTextStyle monoTextStyle(const Gtk::Widget& widget, double size, const MonoTextOptions& options) {
  return MonoTextStyle{kMonoFontFamily, size, options.weight, options.letterSpacing,
                       options.colour.value_or(paletteOf(widget).textPrimary), options.lineHeight};
}

// The nearest inset wins, the widget's own included, and 0 means that none was set. Unlike the
// palette lookup it follows plain parents only, so from a menu it does not reach the widget the
// menu is attached to.
double systemBottomInset(const Gtk::Widget& widget) {
  for (auto* w = const_cast<Gtk::Widget*>(&widget); w; w = w->get_parent()) {
    if (auto* p = static_cast<double*>(g_object_get_data(G_OBJECT(w->gobj()), kInsetKey))) return *p;
  }
  return 0.0;
}

void setSystemBottomInset(Gtk::Widget& widget, double logicalPixels) {
  g_object_set_data_full(G_OBJECT(widget.gobj()), kInsetKey, new double(logicalPixels),
                         [](gpointer p) { delete static_cast<double*>(p); });
  // An inset affects how much room things take, so a new layout is asked for and not just a
  // redraw.
  widget.queue_resize();
}

}  // namespace qv

// Mixes in each colour in visiting order, so the same colours in other roles normally give another
// value, while equal palettes hash alike. The multiplication binds before the exclusive or, and
// its overflow simply wraps because the type is unsigned.
std::size_t std::hash<qv::AppPalette>::operator()(const qv::AppPalette& p) const noexcept {
  std::size_t h = 0;
  qv::forEachField(p, [&](const qv::Argb& c) { h = h * 1000003u ^ c.value; });
  return h;
}
