/*
 * Draws the rounded settings section and runs the switch row placed in it. The group and the row
 * compare paletteOf(*this) with styledWith_ on drawing and rebuild their label markup only when
 * the palette has changed. In the row, value_ is what the owner last set, while a flip or tap
 * merely reports the wanted value through onChanged_; the owner answers with setValue.
 * settingSwitch_ keeps changes made by that answer from being reported as the user's.
 */
#include "ui/settings/geo/geo_settings_rows.h"

#include <atkmm/object.h>
#include <fmt/format.h>
#include <glibmm/markup.h>
#include <glibmm/ustring.h>

#include <cmath>
#include <numbers>

#include "ui/kit/fonts.h"
#include "ui/kit/haptics.h"

namespace qv::geo_settings {

namespace {

struct TextLook {
  double size = 13.5;
  int weight = 400;
  double letterSpacing = 0.0;  // logical pixels
  double lineHeight = 0.0;     // times the size; 0: the font's own
  Argb colour;
};

// Pango's spacing attributes count in its own units, 1024 to the layout's pixel.
int pangoUnits(double pixels) { return static_cast<int>(std::lround(pixels * PANGO_SCALE)); }

// Wraps the text in one Pango span. The text is escaped, so characters such as & and < appear as
// written instead of breaking the markup.
std::string markup(const std::string& text, const TextLook& look) {
  std::string attributes =
      fmt::format("font_family=\"{}\" font_desc=\"{}px\" weight=\"{}\" foreground=\"#{:02X}{:02X}{:02X}\"", kTextFontFamily,
                  look.size, look.weight, look.colour.red(), look.colour.green(), look.colour.blue());
  // Pango takes alpha from 1 to 65535, so the 8-bit value is scaled up: 128 becomes 32896. The
  // floor of 1 keeps a fully transparent colour within that range.
  if (!look.colour.isOpaque())
    attributes += fmt::format(" fgalpha=\"{}\"", std::max(1, look.colour.alpha() * 65535 / 255));
  // The row title's -0.1 px becomes -102 units after rounding -102.4.
  if (look.letterSpacing != 0.0) attributes += fmt::format(" letter_spacing=\"{}\"", pangoUnits(look.letterSpacing));
  // The kit's line height is a multiple of the font size (not of the font's own line), so it
  // goes to Pango as an absolute height.
  if (look.lineHeight > 0.0) attributes += fmt::format(" line_height=\"{}\"", pangoUnits(look.size * look.lineHeight));
  return fmt::format("<span {}>{}</span>", attributes, Glib::Markup::escape_text(text).raw());
}

// Leaves a closed path for the caller to fill or stroke. The arcs run clockwise from the top right
// corner, and cairo joins them with the straight sides; the new sub-path prevents a line from an
// earlier current point.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  // Keeps opposite corners from overlapping in a small box: at a height of 30, a radius of 20 is
  // cut to 15.
  r = std::min({r, w / 2, h / 2});
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cr->arc(x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cr->arc(x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cr->close_path();
}

}  // namespace

// ---- SettingsGroup ----

SettingsGroup::Surface::Surface() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_app_paintable(true);
}

bool SettingsGroup::Surface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  // The border is drawn on the half pixel so its 1 px line stays sharp.
  roundedRect(cr, 0.5, 0.5, w - 1, h - 1, 20);
  setSourceArgb(cr, p.surface);
  // Keeps the path after filling, because the border below strokes the same outline.
  cr->fill_preserve();
  cr->set_line_width(1);
  setSourceArgb(cr, p.border);
  cr->stroke();
  // The children are drawn last, so the rows lie over the fill.
  return Gtk::Box::on_draw(cr);
}

SettingsGroup::SettingsGroup(std::optional<std::string> caption)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), caption_(std::move(caption)) {
  set_hexpand(true);
  if (caption_) {
    captionLabel_.set_xalign(0);
    captionLabel_.set_margin_start(4);
    captionLabel_.set_margin_end(4);
    captionLabel_.set_margin_bottom(8);
    pack_start(captionLabel_, Gtk::PACK_SHRINK);
  }
  rows_.set_margin_start(14);
  rows_.set_margin_end(14);
  rows_.set_margin_top(12);
  rows_.set_margin_bottom(12);
  surface_.pack_start(rows_, Gtk::PACK_SHRINK);
  pack_start(surface_, Gtk::PACK_SHRINK);
  // The group has no parent yet, so this is only a first styling; on_draw corrects it if the
  // palette differs once the group is placed.
  applyPalette(paletteOf(*this));
}

void SettingsGroup::addRow(Gtk::Widget& row) { rows_.pack_start(row, Gtk::PACK_SHRINK); }

void SettingsGroup::applyPalette(const AppPalette& palette) {
  // Recorded even without a caption, so on_draw does not find a difference on every frame.
  styledWith_ = palette;
  if (caption_) {
    // The caption style of the kit: monospace capitals, widely spaced, muted.
    const std::string text = Glib::ustring(*caption_).uppercase().raw();
    captionLabel_.set_markup(fmt::format(
        "<span font_family=\"{}\" font_desc=\"11.5px\" weight=\"500\" letter_spacing=\"{}\" foreground=\"#{:02X}{:02X}{:02X}\">{}</span>",
        kMonoFontFamily, pangoUnits(1.2),
        palette.textMuted.red(), palette.textMuted.green(), palette.textMuted.blue(),
        Glib::Markup::escape_text(text).raw()));
  }
}

bool SettingsGroup::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  if (!styledWith_ || *styledWith_ != palette) applyPalette(palette);
  return Gtk::Box::on_draw(cr);
}

// ---- SwitchRow ----

SwitchRow::SwitchRow(std::string title, std::string subtitle, bool value, ChangeAction onChanged)
    : title_(std::move(title)), subtitle_(std::move(subtitle)), value_(value), onChanged_(std::move(onChanged)) {
  // The event box takes input without painting a background of its own, and staying below its
  // children lets the switch receive its own clicks.
  set_visible_window(false);
  set_above_child(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  row_.set_margin_top(2);
  row_.set_margin_bottom(2);

  titleLabel_.set_xalign(0);
  titleLabel_.set_line_wrap(true);
  titleLabel_.set_line_wrap_mode(Pango::WRAP_WORD);
  subtitleLabel_.set_xalign(0);
  subtitleLabel_.set_line_wrap(true);
  subtitleLabel_.set_line_wrap_mode(Pango::WRAP_WORD);
  // A long subtitle wraps rather than widening the window.
  titleLabel_.set_max_width_chars(40);
  subtitleLabel_.set_max_width_chars(40);
  texts_.pack_start(titleLabel_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitleLabel_, Gtk::PACK_SHRINK);
  texts_.set_hexpand(true);
  texts_.set_valign(Gtk::ALIGN_CENTER);

  switch_.set_valign(Gtk::ALIGN_CENTER);
  // Set before the handler is connected, so the initial value is not reported as a change.
  switch_.set_active(value_);
  switch_.property_active().signal_changed().connect([this] { onSwitchFlipped(); });

  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(switch_, Gtk::PACK_SHRINK);
  add(row_);
  applyTexts();
  applyEnabled();
  applyPalette(paletteOf(*this));
}

void SwitchRow::setTitle(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  applyTexts();
}

void SwitchRow::setSubtitle(std::string subtitle) {
  if (subtitle == subtitle_) return;
  subtitle_ = std::move(subtitle);
  applyTexts();
}

void SwitchRow::setValue(bool value) {
  value_ = value;
  // This is the usual way out after a flip by the user: the switch already shows the value the
  // owner passes back.
  if (switch_.get_active() == value) return;
  // set_active emits the property signal before it returns, so the flag has to be up around the
  // call for onSwitchFlipped to ignore it.
  settingSwitch_ = true;
  switch_.set_active(value);
  settingSwitch_ = false;
}

void SwitchRow::setChangeAction(ChangeAction onChanged) {
  onChanged_ = std::move(onChanged);
  applyEnabled();
}

void SwitchRow::applyEnabled() { switch_.set_sensitive(enabled()); }

void SwitchRow::applyTexts() {
  // Empty only during construction, where applyPalette follows and fills the labels.
  if (styledWith_) applyPalette(*styledWith_);
  // The texts and the switch read as one control to assistive technology.
  if (auto atk = switch_.get_accessible()) {
    atk->set_name(title_);
    atk->set_description(subtitle_);
  }
}

void SwitchRow::applyPalette(const AppPalette& palette) {
  styledWith_ = palette;
  titleLabel_.set_markup(markup(title_, {.size = 13.5, .weight = 500, .letterSpacing = -0.1, .colour = palette.textPrimary}));
  subtitleLabel_.set_markup(markup(subtitle_, {.size = 12.5, .lineHeight = 1.35, .colour = palette.textMuted}));
}

bool SwitchRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  if (!styledWith_ || *styledWith_ != palette) applyPalette(palette);
  return Gtk::EventBox::on_draw(cr);
}

void SwitchRow::onSwitchFlipped() {
  if (settingSwitch_) return;
  const bool next = switch_.get_active();
  if (!onChanged_) {
    // Without an action the flip is undone; setValue raises the flag, so this does not call itself
    // again.
    setValue(value_);
    return;
  }
  // The row shows what its owner passes back; until then the switch shows the flip.
  tapHaptic();
  onChanged_(next);
}

void SwitchRow::tap() {
  if (!onChanged_) return;
  tapHaptic();
  // value_ is left alone here. Until the owner calls setValue, a second tap sends the same value
  // again.
  onChanged_(!value_);
}

bool SwitchRow::on_button_release_event(GdkEventButton* event) {
  if (event->button != 1 || !onChanged_) return Gtk::EventBox::on_button_release_event(event);
  // A click on the switch itself has already flipped it; only the rest of the row taps.
  GtkWidget* target = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
  GtkWidget* toggle = GTK_WIDGET(switch_.gobj());
  // Returning false lets the event travel on, and skipping tap() keeps one click from being
  // reported twice.
  if (target && (target == toggle || gtk_widget_is_ancestor(target, toggle))) return false;
  tap();
  return true;
}

}  // namespace qv::geo_settings
