/*
 * Lays out and paints the sign-in pages with GTK and Cairo. The scaffold nests the caller's child
 * in a padded box, inside a width-limited column, inside a vertical scroller, and paints the
 * palette background beneath them. One drawing routine serves all the tiles: the derived tiles
 * only pass a look and a letter, icon or SVG file to the base constructor, and colours are
 * resolved from the palette at draw time, so nothing has to be rebuilt when the palette changes.
 * Texts start in English, and the brand header replaces its tagline when its place in the widget
 * tree changes.
 */
#include "auth/controls/auth_layout.h"

#include <fmt/format.h>
#include <pangomm/layout.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "auth/controls/auth_texts.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"
#include "ui/kit/svg_renderer.h"

namespace qv {

ClampColumn::ClampColumn(int maxWidth) : maxWidth_(maxWidth) { set_has_window(false); }

// The child gets the smaller of the offered width and the limit, and the leftover is split evenly
// on both sides. With 1000 px offered and a limit of 440, the child starts 280 px in and is 440
// wide.
void ClampColumn::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  const int width = std::min(allocation.get_width(), maxWidth_);
  int minimum = 0, natural = 0;
  child->get_preferred_height_for_width(width, minimum, natural);
  // The child is never given less height than it needs at this width, even when the allocation is
  // shorter.
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                        std::max(allocation.get_height(), minimum));
  child->size_allocate(inner);
}

// The natural width is capped at the limit, but a child whose minimum is larger keeps that
// minimum, because GTK needs the natural size to be at least the minimum. With a limit of 440, a
// child asking for 100 to 900 reports 100 to 440, and one with a minimum of 500 reports 500 for
// both.
void ClampColumn::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
  natural = std::min(std::max(natural, minimum), std::max(maxWidth_, minimum));
}

// Measures at the clamped width, the same one that on_size_allocate hands out. Measuring at the
// full width would count too few lines for wrapped text and report too little height.
void ClampColumn::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
}

// With no width given, the height is that of the column at its full limit.
void ClampColumn::get_preferred_height_vfunc(int& minimum, int& natural) const {
  get_preferred_height_for_width_vfunc(maxWidth_, minimum, natural);
}

AuthScaffold::AuthScaffold(Gtk::Widget& child) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("AuthScaffold");
  topBar_.set_size_request(-1, 56);
  topBar_.set_margin_start(8);
  topBar_.set_margin_end(8);
  // Without horizontal scrolling the content has to fit the width, so long texts wrap instead of
  // running off the page.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  padding_.set_margin_start(24);
  padding_.set_margin_end(24);
  padding_.set_margin_bottom(32);
  padding_.pack_start(child, Gtk::PACK_SHRINK);
  column_.add(padding_);
  scroller_.add(column_);
  pack_start(topBar_, Gtk::PACK_SHRINK);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// The background goes down first, since the base class then draws the children over it.
bool AuthScaffold::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceArgb(cr, paletteOf(*this).background);
  cr->paint();
  return Gtk::Box::on_draw(cr);
}

AuthTile::AuthTile(Look look, std::string letter, std::string icon, std::string svgPath)
    : look_(std::move(look)), letter_(std::move(letter)), icon_(std::move(icon)) {
  // The widget is larger than the tile by the glow's padding on each side, 64 + 2 * 14 = 92 px, so
  // that the blur has room inside the widget's own area.
  const int px = static_cast<int>(kTileSize + 2 * kGlowPad);
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  if (!svgPath.empty()) svg_ = svgHandleFromFile(svgPath);
}

AuthTile::~AuthTile() {
  // The handle is a plain GObject pointer owned by the tile, so its reference is dropped here by
  // hand.
  if (svg_) g_object_unref(svg_);
}

bool AuthTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double x = (get_allocated_width() - kTileSize) / 2;
  const double y = (get_allocated_height() - kTileSize) / 2;
  constexpr double kRadius = 20;
  // The glow: the tile's shape blurred in its fill colour, a little below it.
  if (look_.glow > 0) {
    const Argb fill = look_.fill.resolve(p);
    // A fill that is translucent or equal to the surface colour would give a faint glow or none,
    // so the inverse fill takes its place. The strength is scaled and capped at full alpha: 0.12
    // gives 0.264, and 0.32 gives 0.704.
    const Argb glow = scaleAlpha(fill.isOpaque() && fill != p.surface ? fill : p.inverseFill, std::min(1.0, 2.2 * look_.glow));
    paintBlurredShape(cr, BlurBounds{0, 0, static_cast<double>(get_allocated_width()), static_cast<double>(get_allocated_height())},
                      kGlowPad * 0.45, glow,
                      [&](const Cairo::RefPtr<Cairo::Context>& c) {
                        roundedRectPath(c, x, y, kTileSize, kTileSize, kRadius);
                        c->fill();
                      },
                      0, 3);
  }
  roundedRectPath(cr, x, y, kTileSize, kTileSize, kRadius);
  setSourceArgb(cr, look_.fill.resolve(p));
  cr->fill();
  if (look_.outline) {
    // A 1 px stroke is centred on its path, so the path is moved in by half a pixel. In a 92 px
    // widget the tile starts at 14 and the path at 14.5, which makes the line cover exactly the
    // pixels from 14 to 15. The radius shrinks by the same half to stay concentric with the fill.
    roundedRectPath(cr, x + 0.5, y + 0.5, kTileSize - 1, kTileSize - 1, kRadius - 0.5);
    setSourceArgb(cr, look_.outline->resolve(p));
    cr->set_line_width(1);
    cr->stroke();
  }
  const Argb content = look_.content.resolve(p);
  // Draws text centred on (cx, cy) in whatever source colour is set on the context, so callers set
  // the colour first. Sizes are in pixels: the factor 0.75 turns them into points at 96 dpi, so 32
  // becomes 24 pt, in Pango's units. The text is escaped because a character such as & would
  // otherwise break the markup.
  auto drawText = [&](const std::string& text, const std::string& family, double size, int weight, double cx, double cy) {
    auto layout = create_pango_layout("");
    layout->set_markup(fmt::format("<span font_family=\"{}\" size=\"{}\" weight=\"{}\">{}</span>", family,
                                   static_cast<int>(size * 0.75 * PANGO_SCALE), weight,
                                   Glib::Markup::escape_text(text).raw()));
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    cr->move_to(cx - w / 2.0, cy - h / 2.0);
    layout->show_in_cairo_context(cr);
  };
  setSourceArgb(cr, content);
  // An SVG handle wins over an icon, and an icon over a letter. Without any of them the tile stays
  // blank.
  if (svg_) {
    constexpr double kIcon = 32;
    drawSvgHandle(cr, svg_, x + (kTileSize - kIcon) / 2, y + (kTileSize - kIcon) / 2, kIcon);
  } else if (!icon_.empty()) {
    drawText(icon_, kIconFontFamily, 30, 400, x + kTileSize / 2, y + kTileSize / 2);
  } else if (!letter_.empty()) {
    drawText(letter_, kTextFontFamily, 32, 700, x + kTileSize / 2, y + kTileSize / 2);
  }
  if (look_.badge) {
    constexpr double kBadge = 22;
    const double bx = x + kTileSize - kBadge / 2 - 2;
    const double by = y + kTileSize - kBadge / 2 - 2;
    // A disc in the page background, 2 px larger than the badge, cuts a ring between badge and
    // tile. The centre lies 13 px in from the tile's right and bottom edges, so this disc of
    // radius 13 just touches them.
    cr->arc(bx, by, kBadge / 2 + 2, 0, 2 * M_PI);
    setSourceArgb(cr, p.background);
    cr->fill();
    cr->arc(bx, by, kBadge / 2, 0, 2 * M_PI);
    setSourceArgb(cr, p.inverseFill);
    cr->fill();
    setSourceArgb(cr, p.onInverse);
    drawText("check", kIconFontFamily, 15, 400, bx, by);
  }
  return true;
}

// The letter is the first byte of the English product name, so that name has to begin with a
// single-byte character.
BrandMarkTile::BrandMarkTile()
    : AuthTile(Look{.glow = 0.16}, std::string(authTexts.en.productName.substr(0, 1)), "", "") {
  set_name("BrandMarkTile");
}

// A highlighted card sets only the glow and keeps the default inverse colours; the other one needs
// its own fill, outline and content colour.
GlowCard::GlowCard(const std::string& icon, bool highlighted)
    : AuthTile(highlighted ? Look{.glow = 0.32}
                           : Look{.fill = &AppPalette::surface,
                                  .outline = PaletteColour(&AppPalette::border),
                                  .content = &AppPalette::textPrimary,
                                  .glow = 0.08},
               "", icon, "") {
  set_name("GlowCard");
}

namespace {
// Assets are found relative to the running executable, not to the working directory. If the link
// cannot be read, the error code keeps this from throwing and the path comes out empty, which
// leaves a relative path starting at "data".
std::filesystem::path assetsRoot() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / "data" / QV_ASSET_FOLDER / "assets";
}
}  // namespace

std::string brandIconPath(BrandIcon icon) {
  return (assetsRoot() / "icons" / "brand" / (icon == BrandIcon::google ? "google.svg" : "telegram.svg")).string();
}

std::string brandIconPngPath(BrandIcon icon) {
  return (assetsRoot() / "icons" / "brand" / (icon == BrandIcon::google ? "google-20.png" : "telegram-20.png")).string();
}

ProviderBadgeTile::ProviderBadgeTile(const std::string& brandIconFile)
    : AuthTile(Look{.fill = &AppPalette::surface,
                    .outline = PaletteColour(&AppPalette::borderStrong),
                    .content = &AppPalette::textPrimary,
                    .glow = 0.08,
                    .badge = true},
               "", "", brandIconFile) {
  set_name("ProviderBadgeTile");
}

namespace {
// Limiting the label to one character's width keeps a long text from widening the column. The
// horizontal expansion then gives it the width that is available, and it wraps there, inside a
// word if need be.
void centreWrapped(Gtk::Label& label) {
  label.set_justify(Gtk::JUSTIFY_CENTER);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(1);
  label.set_hexpand(true);
}
}  // namespace

AuthTitle::AuthTitle(const std::string& text)
    : PaletteLabel(text, PaletteTextStyle{.size = 24, .weight = 700, .letterSpacing = -0.4,
                                          .colour = &AppPalette::textPrimary}) {
  set_name("AuthTitle");
  centreWrapped(*this);
}

AuthSubtitle::AuthSubtitle(const std::string& text, bool compact)
    : PaletteLabel(text, PaletteTextStyle{.size = compact ? 12.5 : 14, .lineHeight = 1.4,
                                          .colour = &AppPalette::textSecondary}) {
  set_name("AuthSubtitle");
  centreWrapped(*this);
}

AuthBrandHeader::AuthBrandHeader(std::optional<std::string> headline)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      product_(std::string(authTexts.en.productName),
               PaletteTextStyle{.size = 26, .weight = 700, .letterSpacing = -0.6, .colour = &AppPalette::textPrimary}),
      tagline_(std::string(authTexts.en.tagline), &AppPalette::textMuted, 11.5) {
  set_name("AuthBrandHeader");
  pack_start(tile_, Gtk::PACK_SHRINK);
  pack_start(product_, Gtk::PACK_SHRINK);
  // The headline widget exists only when a headline was given, so headline_ may be null.
  if (headline) {
    headline_ = std::make_unique<AuthSubtitle>(*headline);
    pack_start(*headline_, Gtk::PACK_SHRINK);
  }
  tagline_.set_margin_top(2);
  pack_start(tagline_, Gtk::PACK_SHRINK);
  // The constructor runs before the header is in a window, so the tagline is set again once the
  // texts that apply there can be looked up. The headline belongs to the caller and stays as
  // passed.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    const AuthTexts& t = authTextsOf(*this);
    tagline_.setCaption(std::string(t.tagline));
  });
  show_all_children();
}

}  // namespace qv
