/*
 * Draws the fill bar and builds the notes and labels that device counts and limits are shown with.
 * pendingLimitText makes one sentence from a count, an expiry and a moment in milliseconds.
 * PendingDecreaseBanner calls it once it is placed where a language can be found, and wraps the
 * result in an IconNote. FillBar stands apart and paints itself from the two values fixed when it
 * is built.
 */
#include "features/subscriptions/devices/screen/devices_views.h"

#include <algorithm>
#include <chrono>

#include "features/billing/renewal/renewal_texts.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "platform/async/clock.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/service_time.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

// get_children() hands back its own list, so taking children out inside the loop does not disturb
// the iteration.
void takeOutChildren(Gtk::Box& box) {
  for (auto* child : box.get_children()) box.remove(*child);
}

PaletteLabel* styledLabel(std::string text, PaletteTextStyle style, bool wrap) {
  auto* l = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  l->set_xalign(0);
  if (wrap) {
    l->set_line_wrap(true);
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  return l;
}

// The moment of expiry itself already counts as passed: with expiryTime 1000, nowMs 999 gives the
// dated sentence and 1000 the renewal one. The same nowMs goes into the date text, so both rest on
// one clock reading.
std::string pendingLimitText(const AppL& texts, std::int64_t count, std::int64_t expiryTime, std::int64_t nowMs) {
  const DevicesTexts& t = kDevicesTexts.pick(texts);
  const std::string devices = devicesCountText(texts, count);
  if (nowMs < expiryTime) {
    const auto now = async::WallTime(std::chrono::milliseconds(nowMs));
    return std::string(t.pendingFromBefore) + serviceDateText(expiryTime, t.locale, now) +
           std::string(t.pendingFromMiddle) + devices + std::string(t.pendingFromAfter);
  }
  return std::string(t.pendingOnRenewalBefore) + devices + std::string(t.pendingOnRenewalAfter);
}

// Out-of-range shares are pulled in here (1.4 becomes 1, -0.2 becomes 0), so on_draw can use fill_
// unchecked.
FillBar::FillBar(double fill, bool warning) : fill_(std::clamp(fill, 0.0, 1.0)), warning_(warning) {
  set_size_request(-1, 6);
  set_hexpand(true);
}

bool FillBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double w = get_allocated_width(), h = get_allocated_height();
  roundedRectPath(cr, 0, 0, w, h, h / 2);
  setSourceArgb(cr, p.border);
  cr->fill();
  if (fill_ > 0) {
    // Never narrower than the bar is high, or the round ends would collapse: at 200 by 6 px a
    // share of 0.01 would be 2 px and is drawn as 6. Zero draws no fill at all.
    roundedRectPath(cr, 0, 0, std::max(h, w * fill_), h, h / 2);
    setSourceArgb(cr, warning_ ? p.warning : p.inverseFill);
    cr->fill();
  }
  return true;
}

PendingDecreaseBanner::PendingDecreaseBanner(const Subscription& subscription, bool raised)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), subscription_(subscription), raised_(raised) {}

void PendingDecreaseBanner::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The text is in the language of the scope the banner is placed in.
  if (filled_ || !subscription_.pendingDevicesCount || !findAppLOf(*this)) return;
  filled_ = true;
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         async::currentClock().now().time_since_epoch())
                         .count();
  text_ = pendingLimitText(appLOf(*this), *subscription_.pendingDevicesCount, subscription_.expiryTime, nowMs);
  auto* note = Gtk::manage(new IconNote("calendar_month", text_, raised_ ? &AppPalette::surfaceRaised : &AppPalette::surface));
  note->set_name("pending-limit");
  pack_start(*note, Gtk::PACK_SHRINK);
  show_all();
}

IconNote::IconNote(const std::string& icon, const std::string& text, PaletteColour fill)
    : TintedSurface({.fill = fill, .outline = &AppPalette::border, .radius = 14}) {
  setInsets(14, 12);
  auto* glyph = Gtk::manage(new IconGlyph(icon, 18, &AppPalette::textSecondary));
  // Keeps the icon beside the first line when the text wraps to several.
  glyph->set_valign(Gtk::ALIGN_START);
  row_.pack_start(*glyph, Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 13, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  column_.pack_start(*label, Gtk::PACK_SHRINK);
  row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
}

}  // namespace qv
