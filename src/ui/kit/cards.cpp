/*
 * Builds the cards, tiles, notes and sheet parts that screens are put together from, out of tinted
 * surfaces, palette labels and GTK boxes. Constructors do nearly all the work: they style, nest
 * and show the child widgets and connect the clicks. Colours are given as palette references and
 * resolved when drawing where this code draws itself, as in the divider and the gradient. Two
 * classes also take part in layout: MetricTile shrinks its value to the width it was given, and
 * SheetScrollBody limits its height to a share of the window.
 */
#include "ui/kit/cards.h"

#include <gtkmm/separator.h>

#include <algorithm>

#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"

namespace qv {

// ---- SurfaceCard ----

SurfaceCard::SurfaceCard(Gtk::Widget& child, SurfaceCardOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      surface_({.fill = PaletteColour(&AppPalette::surface),
                .outline = options.outline.value_or(PaletteColour(&AppPalette::border)),
                .radius = options.radius}) {
  set_name("SurfaceCard");
  surface_.setInsets(options.insetH, options.insetV);
  surface_.add(child);
  // Both tests of options.tap must come before the lambda below moves it out.
  press_.setEnabled(static_cast<bool>(options.tap));
  if (options.tap) {
    button_ = std::make_unique<Gtk::Button>();
    clearButtonChrome(*button_);
    button_->add(surface_);
    button_->signal_clicked().connect([tap = std::move(options.tap)] {
      // Runs a copy held on the stack: an action that destroys the card also destroys this
      // closure, and the copy keeps the running function alive until it returns.
      auto run = tap;
      run();
    });
    press_.setChild(*button_);
  } else {
    press_.setChild(surface_);
  }
  pack_start(press_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// ---- DividedCard ----

DividedCard::DividedCard(const std::vector<Gtk::Widget*>& children, int dividerIndent)
    : DividedCard(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0)), children, dividerIndent) {}

// The column has to exist before the SurfaceCard base is built around it, and a member would not
// be alive yet. The public constructor therefore creates it and delegates here, which passes it to
// the base and then stores the pointer.
DividedCard::DividedCard(Gtk::Box* column, const std::vector<Gtk::Widget*>& children, int dividerIndent)
    : SurfaceCard(*column, {.insetH = 0, .insetV = 0}), column_(column) {
  set_name("DividedCard");
  bool first = true;
  for (Gtk::Widget* child : children) {
    // A null child is skipped before the divider is considered, so it leaves no stray line: {a,
    // null, b} gets one divider, and a leading null gets none.
    if (!child) continue;
    if (!first) {
      auto* divider = Gtk::manage(new Gtk::DrawingArea());
      divider->set_name("qv-divider");
      divider->set_size_request(-1, 1);
      divider->set_margin_start(dividerIndent);
      // The handler belongs to the divider's own signal, so the captured pointer lives as long as
      // the handler can run. The palette is looked up at each draw, so a changed palette shows at
      // the next one.
      divider->signal_draw().connect([divider](const Cairo::RefPtr<Cairo::Context>& cr) {
        return drawGuarded(cr, [&] {
          setSourceArgb(cr, paletteOf(*divider).border);
          cr->paint();
        });
      });
      column_->pack_start(*divider, Gtk::PACK_SHRINK);
      ++dividers_;
    }
    first = false;
    column_->pack_start(*child, Gtk::PACK_SHRINK);
  }
  // The base constructor showed its children while the column was still empty, so those added
  // since must be shown here.
  column_->show_all();
}

// ---- GradientCard ----

GradientCard::GradientCard(PaletteColour tone, Gtk::Widget& child)
    : TintedSurface({.outline = PaletteColour(&AppPalette::border), .radius = 20}), tone_(tone) {
  // The base gets an outline but no fill, leaving the gradient that on_draw paints beneath it to
  // be the card's background.
  set_name("GradientCard");
  setInsets(18, 18);
  add(child);
}

bool GradientCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    // The corner colour lies a tenth of the way from the surface to the tone. The tone is made
    // opaque first, so that its own alpha does not thin the card.
    const Argb from = lerpArgb(p.surface, tone_.resolve(p).withAlpha(255), 0.10);
    auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
    gradient->add_color_stop_rgba(0, from.red() / 255.0, from.green() / 255.0, from.blue() / 255.0, from.alpha() / 255.0);
    gradient->add_color_stop_rgba(1, p.surface.red() / 255.0, p.surface.green() / 255.0, p.surface.blue() / 255.0,
                                  p.surface.alpha() / 255.0);
    // The radius must equal the one given to the base in the constructor, or the gradient and the
    // outline part at the corners.
    roundedRectPath(cr, 0, 0, w, h, 20);
    cr->set_source(gradient);
    cr->fill();
  });
  // The base draws last, so that outline and content lie over the gradient. It runs even when the
  // gradient was cut short, as the guard's result is ignored.
  return TintedSurface::on_draw(cr);
}

// ---- MetricTile ----

MetricTile::MetricTile(MetricTileContent content) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), content_(std::move(content)) {
  set_name("MetricTile");
  auto* captionRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5));
  if (content_.captionIcon) {
    captionRow->pack_start(*Gtk::manage(new IconGlyph(*content_.captionIcon, 14, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  }
  auto* caption = Gtk::manage(new PaletteLabel(content_.caption, {.size = 11.5, .colour = &AppPalette::textMuted}));
  caption->set_ellipsize(Pango::ELLIPSIZE_END);
  caption->set_single_line_mode(true);
  caption->set_xalign(0);
  captionRow->pack_start(*caption, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(*captionRow, Gtk::PACK_SHRINK);
  value_ = Gtk::manage(new PaletteLabel(content_.value, {.size = 17, .weight = 600, .letterSpacing = -0.3,
                                                         .lineHeight = 1.0, .family = std::string(kMonoFontFamily)}));
  value_->set_xalign(0);
  value_->set_single_line_mode(true);
  // Its minimum width never asks for more room: the text shrinks to what the tile has (cut
  // only until that shrink is laid out).
  value_->set_ellipsize(Pango::ELLIPSIZE_END);
  column_.pack_start(*value_, Gtk::PACK_SHRINK);
  column_.set_valign(Gtk::ALIGN_CENTER);

  // Contents go straight into the tile, unless it is boxed: then `row` is pointed at an inner row
  // within the surface, and the code below fills either one alike.
  Gtk::Box* row = this;
  if (content_.boxed) {
    auto* box = Gtk::manage(new TintedSurface({.fill = content_.fill.value_or(PaletteColour(&AppPalette::surface)),
                                               .outline = PaletteColour(&AppPalette::border),
                                               .radius = 14}));
    box->setInsets(12, 10, 10, 10);
    row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    box->add(*row);
    pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  }
  row->pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  // Both are needed: an icon without an action, or an action without an icon, gives no button.
  if (content_.actionIcon && content_.action) {
    action_ = Gtk::manage(new Gtk::Button());
    clearButtonChrome(*action_);
    auto* disc = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::textPrimary), .radius = 999}));
    disc->setInsets(7, 7);
    disc->add(*Gtk::manage(new IconGlyph(*content_.actionIcon, 14, &AppPalette::background)));
    action_->add(*disc);
    action_->set_valign(Gtk::ALIGN_CENTER);
    action_->set_tooltip_text(content_.actionTooltip.value_or(""));
    action_->signal_clicked().connect([this] {
      // Copied at the click for the same reason as the card's tap: the action may destroy this
      // tile, and content_ with it.
      auto run = content_.action;
      run();
    });
    row->pack_start(*action_, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

void MetricTile::setValue(const std::string& value) {
  // The stored value has to change along with the label, because on_size_allocate measures
  // content_.value. The resize request makes that measurement run again for the new text.
  content_.value = value;
  value_->setText(value);
  queue_resize();
}

void MetricTile::on_size_allocate(Gtk::Allocation& allocation) {
  // The base goes first, since the column's width read below is only set by this allocation.
  Gtk::Box::on_size_allocate(allocation);
  // Scaled down, never up, to the width the column got.
  int textWidth = 0;
  int textHeight = 0;
  PaletteTextStyle style = value_->textStyle();
  // Measures from the full size, not the current one: text already shrunk would seem to fit and
  // the scale would jump back to 1. A 120 px text in 90 px of room gives 0.75, so size 12.75 and
  // spacing -0.225.
  style.size = 17;
  auto measure = value_->create_pango_layout("");
  measure->set_markup(paletteMarkup(*value_, style, content_.value));
  measure->get_pixel_size(textWidth, textHeight);
  const int room = std::max(1, column_.get_allocated_width());
  const double scale = textWidth > room ? static_cast<double>(room) / textWidth : 1.0;
  // An unchanged scale sets no style, so a layout pass that alters nothing does not ask for
  // another one.
  if (std::abs(scale - valueScale_) > 1e-3) {
    valueScale_ = scale;
    style.size = 17 * scale;
    style.letterSpacing = -0.3 * scale;
    value_->setStyle(style);
  }
}

// ---- NoteBox ----

NoteBox::NoteBox(std::string text)
    : TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = PaletteColour(&AppPalette::border),
                     .radius = 14}),
      text_(std::move(text), {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}) {
  set_name("NoteBox");
  setInsets(14, 10);
  text_.set_xalign(0);
  // Wrapping makes the height depend on the width the note is given.
  text_.set_line_wrap(true);
  add(text_);
  show_all_children();
}

// ---- SheetHeader ----

SheetHeader::SheetHeader(std::string title, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      title_(std::move(title), {.size = 17, .weight = 700, .letterSpacing = -0.4}) {
  set_name("SheetHeader");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  clearButtonChrome(close_, true);
  close_.set_name("qv-sheet-close");
  auto* icon = Gtk::manage(new IconGlyph("close", 18, &AppPalette::textMuted));
  icon->set_margin_start(4);
  icon->set_margin_end(4);
  icon->set_margin_top(4);
  icon->set_margin_bottom(4);
  close_.add(*icon);
  close_.set_valign(Gtk::ALIGN_CENTER);
  // The button holds only an icon, so assistive tools need a name from here.
  if (auto accessible = close_.get_accessible()) accessible->set_name("close");
  if (close) {
    close_.signal_clicked().connect([close = std::move(close)] {
      auto run = close;
      run();
    });
  } else {
    // Without a close action the button stays in place but cannot be pressed.
    close_.set_sensitive(false);
  }
  pack_start(close_, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- SheetScrollBody ----

SheetScrollBody::SheetScrollBody(const std::vector<Gtk::Widget*>& children) {
  set_name("SheetScrollBody");
  // Never scrolling sideways means the content gets the body's width and wraps to it. Propagating
  // the natural height lets the body grow with its content until maxHeight stops it.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_height(true);
  column_.set_margin_start(20);
  column_.set_margin_end(20);
  // The system inset is read once, while the body is being built.
  column_.set_margin_bottom(20 + static_cast<int>(systemBottomInset(*this)));
  for (Gtk::Widget* child : children) {
    if (child) column_.pack_start(*child, Gtk::PACK_SHRINK);
  }
  // A box cannot scroll by itself, so GTK puts a viewport around it; get_child() later returns
  // that viewport, not column_.
  add(column_);
  show_all_children();
}

int SheetScrollBody::maxHeight() const {
  const Gtk::Widget* top = get_toplevel();
  // Outside a window get_toplevel returns a widget that is not a toplevel, and a window not yet
  // laid out reports a height of 1. Both give -1, which the callers take as no limit.
  const int screen = top && top->get_is_toplevel() ? top->get_allocated_height() : 0;
  return screen > 1 ? static_cast<int>(screen * kMaxShare) : -1;
}

void SheetScrollBody::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::ScrolledWindow::get_preferred_height_vfunc(minimum, natural);
  if (const int cap = maxHeight(); cap > 0) {
    natural = std::min(natural, cap);
    // GTK requires the minimum not to exceed the natural height, so it is lowered too. With a cap
    // of 600, a natural 900 becomes 600 and a minimum of 60 stays.
    minimum = std::min(minimum, natural);
  }
}

void SheetScrollBody::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::ScrolledWindow::get_preferred_height_for_width_vfunc(width, minimum, natural);
  // A scrolled window asks its content's height at the content's own natural width, whatever
  // width it is given: text that wraps into more lines at the sheet's real width would then be
  // cut off at the end of a sheet that should have fitted. The content's height at this width is
  // what the body needs (it never scrolls sideways, and its scrollbar is drawn over the content).
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    int childMinimum = 0;
    int childNatural = 0;
    child->get_preferred_height_for_width(width, childMinimum, childNatural);
    // Only the natural height is raised, from 300 to 360 if the wrapped text needs that; the
    // minimum stays small, so the body can still shrink and scroll. The cap comes after this, or
    // tall content would get past it.
    natural = std::max(natural, childNatural);
  }
  if (const int cap = maxHeight(); cap > 0) {
    natural = std::min(natural, cap);
    minimum = std::min(minimum, natural);
  }
}

}  // namespace qv
