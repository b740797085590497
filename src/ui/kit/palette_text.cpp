/*
 * Turns text and a style into Pango markup whose colours come from the widget's current palette.
 * PaletteLabel keeps the plain text and style, and its constructor, setters, style and hierarchy
 * hooks and repaint all end in refresh, which builds the markup again. repaintPaletteBelow reaches
 * these labels through the widget tree.
 */
#include "ui/kit/palette_text.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "ui/kit/fonts.h"

namespace qv {

Argb scaleAlpha(Argb c, double opacity) {
  // Clamped before narrowing to a byte: alpha 200 at opacity 1.5 would be 300 and becomes 255
  // instead of wrapping.
  const double a = std::clamp(c.alpha() * opacity, 0.0, 255.0);
  return c.withAlpha(static_cast<std::uint8_t>(std::lround(a)));
}

PaletteColour PaletteColour::withOpacity(double opacity) const {
  PaletteColour out = *this;
  // Opacities multiply, so 0.5 applied twice leaves 0.25.
  out.opacity_ = opacity_ * opacity;
  return out;
}

Argb PaletteColour::resolve(const AppPalette& palette) const {
  // A role is a pointer to a palette member, read only here, so one stored colour gives different
  // results for different palettes.
  const Argb base = std::holds_alternative<Argb>(value_) ? std::get<Argb>(value_) : palette.*std::get<1>(value_);
  return opacity_ == 1.0 ? base : scaleAlpha(base, opacity_);
}

std::string paletteMarkup(const Gtk::Widget& widget, const PaletteTextStyle& style, const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  const Argb colour = style.colour.resolve(widget);
  // Pango takes points; the kit's sizes are logical pixels at 96 dpi.
  const double points = style.size * 0.75;
  // Whole percent, never below 1: alpha 128 gives 50, and alpha 0 still gives 1.
  const int alphaPercent = std::max(1, static_cast<int>(std::lround(colour.alpha() / 255.0 * 100.0)));
  // Size and spacing are in 1024ths of a point, so 14 px is 10.5 pt and becomes 10752. The mask
  // drops the colour's alpha, which fgalpha carries.
  std::string attrs = fmt::format("size=\"{}\" weight=\"{}\" letter_spacing=\"{}\" foreground=\"#{:06X}\" fgalpha=\"{}%\"",
                                  static_cast<int>(std::lround(points * PANGO_SCALE)), style.weight,
                                  static_cast<int>(std::lround(style.letterSpacing * 0.75 * PANGO_SCALE)),
                                  colour.value & 0xFFFFFFu, alphaPercent);
  if (style.family) attrs += fmt::format(" font_family=\"{}\"", *style.family);
  if (style.lineHeight) attrs += fmt::format(" line_height=\"{}\"", *style.lineHeight);
  if (style.tabularFigures) attrs += " font_features=\"tnum\"";
  std::string out = fmt::format("<span {}>{}</span>", attrs, escaped);
  g_free(escaped);
  return out;
}

PaletteLabel::PaletteLabel(std::string text, PaletteTextStyle style) : text_(std::move(text)), style_(std::move(style)) {
  useFractionalTextMetrics(*this);
  refresh();
}

void PaletteLabel::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  refresh();
}

void PaletteLabel::setStyle(PaletteTextStyle style) {
  style_ = std::move(style);
  refresh();
}

void PaletteLabel::refresh() {
  const std::string markup = paletteMarkup(*this, style_, text_);
  // get_label returns the markup last set, not the plain text, so an unchanged label is not laid
  // out again.
  if (markup != get_label()) set_markup(markup);
}

void repaintPaletteBelow(Gtk::Widget& root) {
  if (auto* label = dynamic_cast<PaletteLabel*>(&root)) label->repaint();
  root.queue_draw();
  // Internal children too (a button's box, a frame's label): the walk is over every child.
  if (GTK_IS_CONTAINER(root.gobj())) {
    gtk_container_forall(
        GTK_CONTAINER(root.gobj()),
        [](GtkWidget* child, gpointer) {
          if (Gtk::Widget* wrapped = Glib::wrap(child)) repaintPaletteBelow(*wrapped);
        },
        nullptr);
  }
}

void PaletteLabel::on_style_updated() {
  Gtk::Label::on_style_updated();
  refresh();
}

// A label is built before it has a parent, so the palette found then may not be that of the window
// it joins.
void PaletteLabel::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Label::on_hierarchy_changed(previousToplevel);
  refresh();
}

IconGlyph::IconGlyph(std::string name, double size, PaletteColour colour, bool filled)
    : PaletteLabel(std::move(name), PaletteTextStyle{.size = size,
                                                     .colour = colour,
                                                     .family = std::string(filled ? kFilledIconFontFamily : kIconFontFamily)}) {
  set_valign(Gtk::ALIGN_CENTER);
}

}  // namespace qv
