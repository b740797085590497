/*
 * Assembles the pieces of an offer from kit widgets. Children are made with Gtk::manage, so their
 * containers own them, and the vectors of tiles and lines hold plain pointers that last as long as
 * those children. The benefit grid fills itself on realize, when its place in a window can tell
 * the language; the other controls get their texts and children in their constructors. The pill
 * keeps two faces in one stack and switches between them, and the card paints its gradient before
 * its base class draws.
 */
#include "features/billing/offers/offer_controls.h"

#include <utility>

#include "features/billing/offers/offers_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/badges.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

// ---- PlanBenefitTile ----

PlanBenefitTile::PlanBenefitTile(std::string icon, PaletteColour colour, std::string title, std::string text)
    : TintedSurface({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border),
                     .radius = 16}),
      title_(std::move(title), {.size = 13.5, .weight = 700}) {
  set_name("PlanBenefitTile");
  setInsets(12, 12);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  head->pack_start(*Gtk::manage(new IconBadge(std::move(icon), {.colour = colour, .size = 28})), Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  head->pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  auto* body = Gtk::manage(new PaletteLabel(std::move(text), {.size = 12, .lineHeight = 1.35, .colour = &AppPalette::textMuted}));
  body->set_xalign(0);
  body->set_line_wrap(true);
  body->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // With wrapping on, this keeps the label's natural width small, so a long text does not ask for
  // one long line; it wraps at the width the tile gives it.
  body->set_max_width_chars(1);
  column->pack_start(*body, Gtk::PACK_SHRINK);
  add(*column);
  show_all_children();
}

// ---- PlanBenefitsGrid ----

PlanBenefitsGrid::PlanBenefitsGrid() : WrapBox(10, 10, TwoColumnsFrom{kTwoColumnsFrom}) {
  set_name("PlanBenefitsGrid");
  // Its texts follow the language of the place it is shown in.
  signal_realize().connect([this] {
    // A widget can be realized more than once, for instance after a move to another window. The
    // test keeps the tiles from being added twice, so the texts stay in the language of the first
    // realize.
    if (tiles_.empty()) build();
  });
}

void PlanBenefitsGrid::build() {
  const OfferTexts& t = offerTexts.pick(findAppLOf(*this));
  struct Benefit {
    const char* icon;
    PaletteColour colour;
    std::string_view title, text;
  };
  // The order here is the order in tiles() and on screen: at two a row, the first two entries make
  // the top row.
  const Benefit benefits[] = {
      {"lock_open", &AppPalette::success, t.passBlocksTitle, t.passBlocksText},
      {"devices", &AppPalette::inverseFill, t.devicesTitle, t.devicesText},
      {"bolt", &AppPalette::warning, t.autoPickTitle, t.autoPickText},
      {"alt_route", &AppPalette::textSecondary, t.rulesTitle, t.rulesText},
  };
  for (const Benefit& b : benefits) {
    auto* tile = Gtk::manage(new PlanBenefitTile(b.icon, b.colour, std::string(b.title), std::string(b.text)));
    tiles_.push_back(tile);
    append(*tile);
    // The tiles come after construction, so each is shown here; its own constructor has already
    // shown what is inside it.
    tile->show();
  }
}

// ---- CheckList ----

CheckList::CheckList(const std::vector<std::string>& lines) : WrapBox(12, 6, TwoColumnsFrom{kTwoColumnsFrom}) {
  set_name("CheckList");
  for (const std::string& text : lines) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* icon = Gtk::manage(new IconGlyph("check_circle", 16, &AppPalette::success));
    // Keeps the icon beside the first line when the text wraps onto several.
    icon->set_valign(Gtk::ALIGN_START);
    line->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new PaletteLabel(text, {.size = 13, .colour = &AppPalette::textSecondary}));
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_max_width_chars(1);
    line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    lines_.push_back(line);
    append(*line);
  }
  show_all_children();
}

// ---- PillButton ----

PillButton::PillButton(PillButtonContent content)
    : KitButton(std::move(content.onTap)),
      label_(std::move(content.label), {.size = 14, .weight = 700, .colour = &AppPalette::onInverse}),
      spinner_(18, 2, PaletteColour(&AppPalette::onInverse)),
      busy_(content.busy) {
  set_name("PillButton");
  set_hexpand(true);
  surface_.setLook({.fill = PaletteColour(&AppPalette::inverseFill), .radius = 999});
  surface_.setInsets(20, 0);
  surface_.set_size_request(-1, kHeight);
  if (content.icon) {
    labelRow_.pack_start(*Gtk::manage(new IconGlyph(*content.icon, 18, &AppPalette::onInverse)), Gtk::PACK_SHRINK);
  }
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  labelRow_.pack_start(label_, Gtk::PACK_SHRINK);
  labelRow_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  stack_.add(labelRow_, "label");
  stack_.add(spinner_, "busy");
  // Both faces ask for the size of the larger one, so the pill does not change size when the
  // spinner replaces the label.
  stack_.set_homogeneous(true);
  stack_.set_valign(Gtk::ALIGN_CENTER);
  surface_.add(stack_);
  show_all_children();
  // Comes after the children are added and shown, because a GtkStack does not switch to a child
  // that is hidden.
  setBusy(busy_);
}

// Changes the flag and the face but leaves the tap callback as it is; a caller that wants no taps
// while busy clears it with setOnTap.
void PillButton::setBusy(bool busy) {
  busy_ = busy;
  stack_.set_visible_child(busy ? static_cast<Gtk::Widget&>(spinner_) : static_cast<Gtk::Widget&>(labelRow_));
}

// ---- AccentCard ----

AccentCard::AccentCard(PaletteColour tint, Gtk::Widget& child)
    : TintedSurface({.outline = tint.withOpacity(0.35), .radius = kRadius}), tint_(tint) {
  set_name("AccentCard");
  setInsets(16, 16);
  add(child);
}

// The constructor gives the base an outline and no fill; the fill is painted here first, so that
// the base's drawing lies over it.
bool AccentCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const Argb tint = tint_.resolve(p);
    // The tint's own opacity scales its share of the mix: at alpha 255 the share is 0.09, at alpha
    // 51 it is 0.09 * 51 / 255 = 0.018. The tint is made opaque first, so its opacity counts once.
    const Argb top = lerpArgb(p.surface, tint.withAlpha(255), 0.09 * tint.alpha() / 255.0);
    auto gradient = Cairo::LinearGradient::create(0, 0, 0, h);
    gradient->add_color_stop_rgba(0, top.red() / 255.0, top.green() / 255.0, top.blue() / 255.0, top.alpha() / 255.0);
    gradient->add_color_stop_rgba(0.6, p.surface.red() / 255.0, p.surface.green() / 255.0, p.surface.blue() / 255.0,
                                  p.surface.alpha() / 255.0);
    roundedRectPath(cr, 0, 0, w, h, kRadius);
    cr->set_source(gradient);
    cr->fill();
  });
  return TintedSurface::on_draw(cr);
}

}  // namespace qv
