/*
 * Paints a rounded, tinted surface behind one child and builds a message box and a notice card on
 * top of it. TintedSurface adds its insets to the child's size request and takes them off again
 * when it allocates, so the two sides must stay in step. The message box and the card assemble
 * their labels, icon and button once, in their constructors. The card's options choose between two
 * layouts, and clicks are passed on to the callbacks held in those options.
 */
#include "ui/kit/notice_card.h"

#include "ui/kit/cairo_extras.h"

#include <algorithm>
#include <cmath>

namespace qv {

// Without a window of its own the surface draws on its parent's, which is why on_size_allocate()
// adds the allocation's x and y to the child's position.
TintedSurface::TintedSurface() { set_has_window(false); }

TintedSurface::TintedSurface(Look look) : look_(std::move(look)) { set_has_window(false); }

// A new look leaves the size request alone, so a redraw is enough, whereas new insets need a
// resize.
void TintedSurface::setLook(Look look) {
  look_ = std::move(look);
  queue_draw();
}

void TintedSurface::setInsets(int horizontal, int vertical) { setInsets(horizontal, vertical, horizontal, vertical); }

void TintedSurface::setInsets(int start, int top, int end, int bottom) {
  start_ = start;
  top_ = top;
  end_ = end;
  bottom_ = bottom;
  queue_resize();
}

// The fill is painted first, then the outline, and the child last so that it lies on top. Palette
// colours are resolved on each draw, so a redraw picks up the palette then in force.
bool TintedSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const AppPalette& palette = paletteOf(*this);
  if (look_.fill) {
    roundedRectPath(cr, 0, 0, w, h, look_.radius);
    setSourceArgb(cr, look_.fill->resolve(palette));
    cr->fill();
  }
  if (look_.outline && look_.outlineWidth > 0) {
    // A stroke is centred on its path, so the path moves in by half the line width to keep the
    // whole line inside. A 2 px line on radius 14 follows a path 1 px in with radius 13.
    const double half = look_.outlineWidth / 2;
    roundedRectPath(cr, half, half, w - look_.outlineWidth, h - look_.outlineWidth, look_.radius - half);
    setSourceArgb(cr, look_.outline->resolve(palette));
    cr->set_line_width(look_.outlineWidth);
    cr->stroke();
  }
  return Gtk::Bin::on_draw(cr);
}

// The child gets what the insets leave, but at least 1 px each way: 20 px of width with insets of
// 14 on both sides would otherwise come to -8.
void TintedSurface::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (Gtk::Widget* child = get_child(); child && child->get_visible()) {
    Gtk::Allocation inner(allocation.get_x() + start_, allocation.get_y() + top_,
                          std::max(1, allocation.get_width() - start_ - end_),
                          std::max(1, allocation.get_height() - top_ - bottom_));
    child->size_allocate(inner);
  }
}

// A missing or hidden child counts as zero, so the surface still asks for its insets.
void TintedSurface::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
  minimum += start_ + end_;
  natural += start_ + end_;
}

// The child is measured at the width it will really get, or wrapped text would report too few
// lines. With side insets of 14, a width of 300 is measured as 272.
void TintedSurface::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_height_for_width(std::max(1, width - start_ - end_), minimum, natural);
  minimum += top_ + bottom_;
  natural += top_ + bottom_;
}

void TintedSurface::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) child->get_preferred_height(minimum, natural);
  minimum += top_ + bottom_;
  natural += top_ + bottom_;
}

void TintedSurface::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible())
    child->get_preferred_width_for_height(std::max(1, height - top_ - bottom_), minimum, natural);
  minimum += start_ + end_;
  natural += start_ + end_;
}

namespace {
void wrapLabel(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  // Breaks between words where possible, and inside a word that is too long for the line.
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(1);  // take the width given, not the text's natural length
  label.set_hexpand(true);
}
}  // namespace

TintedMessageBox::TintedMessageBox(PaletteColour tone, std::string text, std::string icon,
                                   std::optional<PaletteColour> textColour)
    : TintedSurface(Look{.fill = tone.withOpacity(0.08), .outline = tone.withOpacity(0.40), .radius = 14}),
      icon_(std::move(icon), 18, tone),
      text_(std::move(text), PaletteTextStyle{.size = 12.5, .lineHeight = 1.35, .colour = textColour.value_or(tone)}) {
  setInsets(14, 12);
  // Keeps the icon beside the first line when the text wraps.
  icon_.set_valign(Gtk::ALIGN_START);
  wrapLabel(text_);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
  row_.show_all();
}

// The later initialisers read options_, not the moved-from parameter, so options_ must stay
// declared ahead of surface_, icon_ and message_. A message colour from the options counts in the
// compact layout alone; the prominent one uses the palette's secondary text colour.
NoticeCard::NoticeCard(PaletteColour tone, std::string icon, std::string message, NoticeCardOptions options)
    : options_(std::move(options)),
      surface_(TintedSurface::Look{.fill = tone.withOpacity(options_.prominent ? 0.08 : 0.12),
                                   .outline = tone.withOpacity(options_.prominent ? 0.35 : 0.50),
                                   .radius = 14}),
      icon_(std::move(icon), options_.prominent ? 18 : 20, tone),
      message_(std::move(message),
               PaletteTextStyle{.size = 12.5,
                                .lineHeight = 1.3,
                                .colour = options_.prominent ? PaletteColour(&AppPalette::textSecondary)
                                                             : options_.messageColour.value_or(tone.withOpacity(0.9))}) {
  // The event box can still receive clicks this way, but paints no background around the rounded
  // surface.
  set_visible_window(false);
  set_margin_start(options_.marginStart);
  set_margin_top(options_.marginTop);
  set_margin_end(options_.marginEnd);
  set_margin_bottom(options_.marginBottom);
  if (options_.title)
    title_ = std::make_unique<PaletteLabel>(*options_.title, PaletteTextStyle{.size = 13.5, .weight = 700,
                                                                              .letterSpacing = -0.1, .colour = tone});
  wrapLabel(message_);
  if (title_) wrapLabel(*title_);
  if (options_.actionLabel) {
    actionButton_ = std::make_unique<Gtk::Button>();
    actionLabel_ = std::make_unique<PaletteLabel>(
        *options_.actionLabel,
        PaletteTextStyle{.size = options_.prominent ? 14 : 12.5, .weight = options_.prominent ? 600 : 700,
                         .colour = options_.prominent ? PaletteColour(&AppPalette::background) : tone});
    actionButton_->add(*actionLabel_);
    actionButton_->get_style_context()->add_class(options_.prominent ? "qv-elevated" : "qv-text-button");
    // A label without an action gives a visible but greyed-out button.
    actionButton_->set_sensitive(static_cast<bool>(options_.action));
    actionButton_->signal_clicked().connect([this] {
      if (options_.action) options_.action();
    });
  }

  // The prominent layout puts icon and title in a top row with the rest below at full width. The
  // compact one keeps the icon on the left and stacks the rest beside it. Extra children and the
  // action icon are used here alone, the trailing widget in the compact branch alone.
  if (options_.prominent) {
    surface_.setInsets(16, 16);
    column_.set_spacing(0);
    row_.set_spacing(8);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    if (title_) row_.pack_start(*title_, Gtk::PACK_EXPAND_WIDGET);
    column_.pack_start(row_, Gtk::PACK_SHRINK);
    message_.set_margin_top(8);
    column_.pack_start(message_, Gtk::PACK_SHRINK);
    // These pointers are dereferenced unchecked, so none may be null.
    for (Gtk::Widget* extra : options_.extraChildren) column_.pack_start(*extra, Gtk::PACK_SHRINK);
    if (actionButton_) {
      if (options_.actionIcon) {
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
        // The label already sits in the button, and a widget can have one parent at a time, so it
        // is taken out before it joins the icon in the box. It survives the removal because
        // actionLabel_ owns it.
        actionButton_->remove();
        box->pack_start(*Gtk::manage(new IconGlyph(*options_.actionIcon, 18, &AppPalette::background)), Gtk::PACK_SHRINK);
        box->pack_start(*actionLabel_, Gtk::PACK_SHRINK);
        actionButton_->add(*box);
      }
      actionButton_->set_halign(Gtk::ALIGN_END);
      actionButton_->set_margin_top(12);
      column_.pack_start(*actionButton_, Gtk::PACK_SHRINK);
    }
    surface_.add(column_);
  } else {
    surface_.setInsets(14, 12);
    row_.set_spacing(10);
    icon_.set_valign(Gtk::ALIGN_START);
    icon_.set_margin_top(1);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    column_.set_spacing(3);
    if (title_) column_.pack_start(*title_, Gtk::PACK_SHRINK);
    column_.pack_start(message_, Gtk::PACK_SHRINK);
    if (actionButton_) {
      actionButton_->set_halign(Gtk::ALIGN_START);
      actionButton_->set_margin_top(3);
      actionButton_->get_style_context()->add_class("qv-compact");
      column_.pack_start(*actionButton_, Gtk::PACK_SHRINK);
    }
    row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    if (options_.trailing) {
      options_.trailing->set_margin_start(8);
      row_.pack_start(*options_.trailing, Gtk::PACK_SHRINK);
    }
    surface_.add(row_);
  }
  add(surface_);
  // Shows the surface and its contents, but leaves showing the card itself to the caller.
  surface_.show_all();
  if (options_.onTap) add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_PRESS_MASK);
}

void NoticeCard::tap() {
  if (options_.onTap) options_.onTap();
}

// Consumes a primary-button release when there is a tap handler; other releases go on to the base
// class.
bool NoticeCard::on_button_release_event(GdkEventButton* event) {
  if (event->button == 1 && options_.onTap) {
    tap();
    return true;
  }
  return Gtk::EventBox::on_button_release_event(event);
}

}  // namespace qv
