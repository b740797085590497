/*
 * Draws the wallet card and keeps its figures, texts and scaling current. New amounts enter
 * through setUser: the balance is cut into parts, turned into markup and fitted to the width the
 * label is given, while the bonus is simply formatted again. Texts follow a separate path,
 * applyTexts, which runs at construction and when the card moves in the widget tree. Clicks leave
 * through two callbacks: the opener read from the container and the push function.
 */
#include "features/account/wallet/card/balance_card.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "features/account/wallet/card/wallet_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/badges.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/haptics.h"

namespace qv {

const state::Provider<BalanceTopUpOpener> balanceTopUpOpenerProvider =
    state::provider([](state::Ref&) { return BalanceTopUpOpener(); });

// ---- BalanceAmount ----

BalanceAmount::BalanceAmount(double amount) : amount_(amount), parts_(splitMoney(amount)) {
  set_name("BalanceAmount");
  set_xalign(0);
  set_single_line_mode(true);
  // The width it asks for is small: the figure scales to what it gets instead (on_size_allocate).
  set_ellipsize(Pango::ELLIPSIZE_END);
  refresh();
}

// Keeps the old scale for the moment and asks for a new allocation, since only on_size_allocate
// decides the scale. Without that request a longer figure could stay too large, or a shorter one
// stay shrunk.
void BalanceAmount::setAmount(double amount) {
  amount_ = amount;
  parts_ = splitMoney(amount);
  refresh();
  queue_resize();
}

std::string BalanceAmount::markupAt(double scale) const {
  const PaletteTextStyle integer{.size = kIntegerSize * scale, .weight = 700, .letterSpacing = -1.0 * scale};
  const PaletteTextStyle small{.size = kFractionSize * scale, .weight = 600, .colour = &AppPalette::textMuted,
                               .tabularFigures = true};
  return paletteMarkup(*this, integer, parts_.integer) + paletteMarkup(*this, small, parts_.decimals) +
         paletteMarkup(*this, small, "\u00A0₽");
}

void BalanceAmount::refresh() { set_markup(markupAt(scale_)); }

// Measures on a separate layout with no width limit. The label's own layout may already be cut
// with an ellipsis and would not tell the full width.
int BalanceAmount::widthAt(double scale) {
  auto measure = create_pango_layout("");
  measure->set_markup(markupAt(scale));
  int width = 0;
  int height = 0;
  measure->get_pixel_size(width, height);
  return width;
}

void BalanceAmount::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Label::on_size_allocate(allocation);
  // At least one pixel, so that the scale stays above zero even for an empty allocation.
  const int room = std::max(1, allocation.get_width());
  const int full = widthAt(1.0);
  // A figure 400 pixels wide in a room of 200 starts at 0.5; one that fits stays at exactly 1.0
  // and skips the loop.
  double scale = full > room ? static_cast<double>(room) / full : 1.0;
  // Glyph metrics do not shrink quite in proportion: step down until the figure fits whole.
  for (int step = 0; scale < 1.0 && step < 4; ++step) {
    const int width = widthAt(scale);
    if (width <= room) break;
    // Aims one percent below the exact ratio so that rounding does not leave it just too wide.
    // With a room of 200 and a measured 204, a scale of 0.5 becomes about 0.485. The loop makes at
    // most four such corrections.
    scale *= 0.99 * room / width;
  }
  // Setting markup can queue another resize, so tiny differences are ignored; otherwise allocation
  // and refresh could keep triggering each other.
  if (std::abs(scale - scale_) > 1e-3) {
    scale_ = scale;
    refresh();
  }
}

// The markup carries colours resolved for this widget, so a change of palette shows only once it
// is built again.
void BalanceAmount::on_style_updated() {
  Gtk::Label::on_style_updated();
  refresh();
}

void BalanceAmount::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Label::on_hierarchy_changed(previousToplevel);
  refresh();
}

// ---- TopUpButton ----

TopUpButton::TopUpButton(std::function<void()> action)
    : KitButton(std::move(action)),
      icon_("add", 20, &AppPalette::background),
      label_("", {.size = 13.5, .weight = 600, .colour = &AppPalette::background}) {
  set_name("TopUpButton");
  set_hexpand(true);
  surface_.setInsets(20, 0);
  surface_.set_size_request(-1, 48);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  row_.set_halign(Gtk::ALIGN_CENTER);
  row_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  surface_.add(row_);
  show_all_children();
  refreshLook();
}

void TopUpButton::refreshLook() {
  surface_.setLook({.fill = PaletteColour(&AppPalette::textPrimary), .radius = 999});
}

// ---- BalanceCard ----

BalanceCard::BalanceCard(state::ProviderContainer& container, const UserInfo& user, PushRoute push)
    : TintedSurface({.outline = PaletteColour(&AppPalette::border), .radius = 20}),
      container_(container),
      push_(std::move(push)),
      caption_(""),
      amount_(user.balance),
      topUp_([this] {
        // The opener is read at each click, not stored at construction, and receives the whole
        // card as its context rather than the button.
        if (auto open = container_.read(balanceTopUpOpenerProvider)) open(*this);
      }),
      divider_({.fill = PaletteColour(&AppPalette::border), .radius = 0}),
      bonusTitle_("", {.size = 14.5, .weight = 600}),
      bonusSubtitle_("", {.size = 12.5, .lineHeight = 1.3, .colour = &AppPalette::textMuted}),
      bonusAmount_(formatRubles(user.bonusBalance), {.size = 14.5, .weight = 600, .tabularFigures = true}) {
  set_name("BalanceCard");
  setInsets(20, 20);
  caption_.set_xalign(0);
  column_.pack_start(caption_, Gtk::PACK_SHRINK);
  amount_.set_margin_top(8);
  column_.pack_start(amount_, Gtk::PACK_SHRINK);
  topUp_.set_margin_top(18);
  column_.pack_start(topUp_, Gtk::PACK_SHRINK);
  divider_.set_size_request(-1, 1);
  divider_.set_margin_top(18);
  column_.pack_start(divider_, Gtk::PACK_SHRINK);

  bonusRow_.set_name("BalanceCardBonusRow");
  clearButtonChrome(bonusRow_);
  bonusRow_.set_margin_top(6);
  // The whole row is one button. The haptic comes first and happens even when push is empty.
  bonusRow_.signal_clicked().connect([this] {
    tapHaptic();
    if (push_) push_("/withdrawals");
  });
  bonusLine_.pack_start(*Gtk::manage(new IconBadge("toll", {.size = 40})), Gtk::PACK_SHRINK);
  bonusTitle_.set_xalign(0);
  bonusTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  bonusSubtitle_.set_xalign(0);
  // The subtitle wraps to more lines when space is short, while the title above it is cut to one.
  bonusSubtitle_.set_line_wrap(true);
  bonusTitles_.set_valign(Gtk::ALIGN_CENTER);
  bonusTitles_.pack_start(bonusTitle_, Gtk::PACK_SHRINK);
  bonusTitles_.pack_start(bonusSubtitle_, Gtk::PACK_SHRINK);
  bonusLine_.pack_start(bonusTitles_, Gtk::PACK_EXPAND_WIDGET);
  bonusAmount_.set_name("BalanceCardBonusAmount");
  bonusAmount_.set_valign(Gtk::ALIGN_CENTER);
  bonusLine_.pack_start(bonusAmount_, Gtk::PACK_SHRINK);
  bonusLine_.pack_start(*Gtk::manage(new IconGlyph("chevron_right", 20, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  bonusLine_.set_margin_top(8);
  bonusLine_.set_margin_bottom(2);
  bonusRow_.add(bonusLine_);
  column_.pack_start(bonusRow_, Gtk::PACK_SHRINK);
  add(column_);
  applyTexts();
  show_all_children();
}

// Changes the figures in place and leaves the widgets and their texts alone, so it can be called
// as often as the user is read again.
void BalanceCard::setUser(const UserInfo& user) {
  amount_.setAmount(user.balance);
  bonusAmount_.setText(formatRubles(user.bonusBalance));
}

void BalanceCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TintedSurface::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

void BalanceCard::applyTexts() {
  const WalletTexts& t = walletTexts.pick(findAppLOf(*this));
  caption_.setCaption(std::string(t.currentBalance));
  topUp_.setLabel(std::string(t.topUp));
  bonusTitle_.setText(std::string(t.bonuses));
  bonusSubtitle_.setText(std::string(t.bonusesSubtitle));
}

// The decoration is painted before the base class draws, so what the base draws lands on top of
// it.
bool BalanceCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A soft wash of the primary colour and a few rings in the top corner: decoration only.
  drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const Argb tone = p.textPrimary;
    // Moves the surface colour 8 percent towards the text colour, which lightens a dark card and
    // darkens a light one. The gradient then runs from this corner back to the plain surface.
    const Argb from = lerpArgb(p.surface, tone.withAlpha(255), 0.08);
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    gradient->add_color_stop_rgba(0, from.red() / 255.0, from.green() / 255.0, from.blue() / 255.0, 1.0);
    gradient->add_color_stop_rgba(1, p.surface.red() / 255.0, p.surface.green() / 255.0, p.surface.blue() / 255.0, 1.0);
    // The radius must equal the 20 given to the base in the constructor, or the wash would not
    // meet the outline at the corners.
    roundedRectPath(cr, 0, 0, w, h, 20);
    cr->save();
    cr->set_source(gradient);
    // Filling must preserve the path, because the clip below reuses it to keep the rings inside
    // the rounded card.
    cr->fill_preserve();
    cr->clip();
    cr->set_line_width(1.2);
    for (int ring = 0; ring < 3; ++ring) {
      // The rings fade outwards: alpha 22, 16 and 10 at radii 46, 76 and 106. Their centre is near
      // the top right corner, so parts of them fall outside the card and are clipped.
      setSourceArgb(cr, tone.withAlpha(static_cast<std::uint8_t>(22 - ring * 6)));
      cr->arc(w - 24, 18, 46.0 + ring * 30.0, 0, 2 * M_PI);
      cr->stroke();
    }
    // Lifts the clip and line width again, so the base class draws with the context as it was
    // handed in.
    cr->restore();
  });
  return TintedSurface::on_draw(cr);
}

}  // namespace qv
