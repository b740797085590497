/*
 * Builds the small display widgets of the kit: count and status stadiums, icon squares, flag
 * discs, captions and monospace figures. The constructors settle the structure once, such as dot
 * or icon, spinner or glyph, rolling or plain text; afterwards setCount and setText only swap the
 * text inside it. Colours are passed on as palette fields rather than fixed values, and the
 * hand-drawn parts look up the widget's palette while drawing, so a repaint uses the palette then
 * in force. Children made with Gtk::manage belong to the container they are added to, and the raw
 * pointers kept to them are for access only.
 */
#include "ui/kit/badges.h"

#include <pangomm/layout.h>

#include <numbers>

#include "ui/kit/animated_controls.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"

namespace qv {

// The cut is at three digits: 99 gives "99", while 100 and 250 both give "99+". Zero and negative
// counts pass through as plain decimals.
std::string counterBadgeText(long long count) { return count >= 100 ? "99+" : std::to_string(count); }

// ---- CounterBadge ----

CounterBadge::CounterBadge(long long count)
    : TintedSurface({.fill = PaletteColour(&AppPalette::inverseFill), .radius = 999}),
      label_(counterBadgeText(count), {.size = 11.5, .weight = 700, .colour = &AppPalette::onInverse}) {
  set_name("CounterBadge");
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  setInsets(7, 2);
  add(label_);
  show_all_children();
}

// Two counts from 100 up give the same text, so going from 120 to 300 leaves "99+" standing.
void CounterBadge::setCount(long long count) { label_.setText(counterBadgeText(count)); }

// ---- StatusPill ----

StatusPill::StatusPill(StatusPillContent content)
    : content_(std::move(content)),
      text_(content_.text, {.size = 11.5, .weight = 600, .lineHeight = 1.2, .colour = content_.colour}) {
  // The text label is initialised from content_, not from the parameter, which has been moved from
  // by then; content_ must therefore stay declared before text_.
  set_name("StatusPill");
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  if (content_.neutral) {
    setLook({.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = PaletteColour(&AppPalette::border),
             .radius = 999});
  } else {
    // The fill is the pill's own colour at 12 % opacity, so the text in the full colour stays
    // readable on it.
    setLook({.fill = content_.colour.withOpacity(0.12), .radius = 999});
  }
  setInsets(8, 3);
  if (content_.dot) {
    dot_ = Gtk::manage(new Gtk::DrawingArea());
    dot_->set_size_request(6, 6);
    dot_->set_valign(Gtk::ALIGN_CENTER);
    dot_->set_margin_end(5);
    // The colour is resolved at each draw rather than captured here, so the disc follows the
    // palette the pill sits under.
    dot_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
      return drawGuarded(cr, [&] {
        // A radius of 3 around the centre of the allocation fills the 6 px requested above and
        // stays centred if the area is given more room.
        cr->arc(dot_->get_allocated_width() / 2.0, dot_->get_allocated_height() / 2.0, 3, 0, 2 * std::numbers::pi);
        setSourceArgb(cr, content_.colour.resolve(*this));
        cr->fill();
      });
    });
    row_.pack_start(*dot_, Gtk::PACK_SHRINK);
  } else if (content_.icon) {
    icon_ = Gtk::manage(new IconGlyph(*content_.icon, 11, content_.colour));
    icon_->set_margin_end(4);
    row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  // Packed after the dot or icon, which is what puts that mark in front of the text.
  row_.pack_start(text_, Gtk::PACK_SHRINK);
  add(row_);
  show_all_children();
}

// ---- IconBadge ----

IconBadge::IconBadge(std::string icon, IconBadgeOptions options) : options_(std::move(options)) {
  set_name("IconBadge");
  // The size request takes whole pixels, so 40.9 becomes 40; the radius and glyph size below keep
  // using the fractional size.
  const int px = static_cast<int>(options_.size);
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  const PaletteColour tone = options_.colour.value_or(PaletteColour(&AppPalette::textSecondary));
  // With a colour the look carries only the radius, because on_draw paints the blended fill
  // itself.
  if (options_.colour) {
    setLook({.radius = 0.3 * options_.size});
  } else {
    setLook({.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = PaletteColour(&AppPalette::border),
             .radius = 0.3 * options_.size});
  }
  Gtk::Widget* child = nullptr;
  // At the default size of 40 the spinner measures 14.4 and the glyph 18.8, unless iconSize
  // overrides the latter.
  if (options_.busy) {
    child = Gtk::manage(new Spinner(0.36 * options_.size, 2.4, tone));
  } else {
    child = Gtk::manage(new IconGlyph(std::move(icon), options_.iconSize.value_or(0.47 * options_.size), tone));
  }
  child->set_halign(Gtk::ALIGN_CENTER);
  child->set_valign(Gtk::ALIGN_CENTER);
  add(*child);
  show_all_children();
}

Argb IconBadge::fillColour() const {
  const AppPalette& p = paletteOf(*this);
  if (!options_.colour) return p.surfaceHigh;
  // The colour is made opaque first, so 0.13 alone sets the strength of the tint and the result's
  // alpha does not drop because of a translucent accent. A channel of 0 over a surface channel of
  // 255 comes out near 222.
  return lerpArgb(p.surface, options_.colour->resolve(p).withAlpha(255), 0.13);
}

// The tint goes down before the base class draws, so that what the base paints lands on top of it.
bool IconBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (options_.colour) {
    drawGuarded(cr, [&] {
      roundedRectPath(cr, 0, 0, get_allocated_width(), get_allocated_height(), 0.3 * options_.size);
      setSourceArgb(cr, fillColour());
      cr->fill();
    });
  }
  return TintedSurface::on_draw(cr);
}

// ---- FlagEmoji ----

FlagEmoji::FlagEmoji(std::string emoji, double size) : emoji_(std::move(emoji)), size_(size) {
  set_name("FlagEmoji");
  const int px = static_cast<int>(size);
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // The flag is painted by hand and exposes no text of its own, so the emoji serves as the
  // accessible name.
  if (auto accessible = get_accessible()) accessible->set_name(emoji_);
}

bool FlagEmoji::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  return drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    // The radius is cut by half the 1 px line to keep the border inside the widget: at size 40 it
    // is 19.5 and the stroke covers 19 to 20.
    cr->arc(cx, cy, size_ / 2 - 0.5, 0, 2 * std::numbers::pi);
    setSourceArgb(cr, p.surfaceHigh);
    // The path has to survive the fill, as the border strokes the same circle.
    cr->fill_preserve();
    setSourceArgb(cr, p.border);
    cr->set_line_width(1);
    cr->stroke();
    auto layout = create_pango_layout("");
    // The flag family first; while it is not bundled the colour emoji font draws the flags.
    Pango::FontDescription font(std::string(kEmojiFontFamily) + ", Noto Color Emoji");
    // An absolute size is in device units scaled by PANGO_SCALE, so the flag keeps its proportion
    // to the circle whatever the font resolution.
    font.set_absolute_size(0.55 * size_ * PANGO_SCALE);
    layout->set_font_description(font);
    layout->set_text(emoji_);
    int w = 0;
    int h = 0;
    layout->get_pixel_size(w, h);
    cr->move_to(cx - w / 2.0, cy - h / 2.0);
    layout->show_in_cairo_context(cr);
  });
}

// ---- Captions ----

SectionCaption::SectionCaption(std::string text) : MonoCaption(std::move(text)) {
  set_margin_start(4);
  set_margin_end(4);
  set_xalign(0);
}

SectionHeader::SectionHeader(std::string text) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), caption_(std::move(text)) {
  caption_.set_xalign(0);
  caption_.set_margin_start(4);
  caption_.set_margin_end(4);
  caption_.set_margin_bottom(8);
  pack_start(caption_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// ---- MonoFigure ----

MonoFigure::MonoFigure(std::string text, MonoFigureStyle style)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), text_(std::move(text)), style_(style) {
  // Just one of rolling_ and label_ is created; the other stays null, and setText relies on that
  // to pick its target.
  if (style_.rolling) {
    rolling_ = Gtk::manage(new RollingText(text_, textStyle()));
    pack_start(*rolling_, Gtk::PACK_SHRINK);
  } else {
    label_ = Gtk::manage(new PaletteLabel(text_, textStyle()));
    label_->set_single_line_mode(true);
    pack_start(*label_, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

void MonoFigure::setText(const std::string& text) {
  text_ = text;
  if (rolling_) rolling_->setText(text);
  if (label_) label_->setText(text);
}

// PaletteTextStyle gets the spacing multiplied out from em: -0.02 at size 14 becomes -0.28.
PaletteTextStyle MonoFigure::textStyle() const {
  return {.size = style_.size,
          .weight = style_.weight,
          .letterSpacing = style_.letterSpacing * style_.size,
          .lineHeight = 1.0,
          .colour = style_.colour.value_or(PaletteColour(&AppPalette::textPrimary)),
          .family = std::string(kMonoFontFamily)};
}

}  // namespace qv
