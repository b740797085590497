/*
 * Measures, places and paints the small widgets of the support views. The containers that manage
 * size work height-for-width: a plain height request first takes their natural width, then asks
 * for the height at that width. WrapRow uses one layout routine for measuring and for placing, so
 * both break lines at the same children. WindowShareBin remembers the cap of its last width
 * measure and compares it at allocation, because the window's width may have changed in between.
 * The painting widgets set up a cairo path or clip first and then let Gtk::Bin draw the child.
 */
#include "features/support/views/support_widgets.h"

#include <algorithm>
#include <cmath>

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>


namespace qv {

// ---- WrapRow ----

WrapRow::WrapRow(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {
  // Without a window of its own the row shares its parent's, which is why children are later
  // placed at the row's own offset.
  set_has_window(false);
  set_redraw_on_allocate(false);
}

void WrapRow::on_add(Gtk::Widget* child) {
  // The order of adding is the order of layout.
  children_.push_back(child);
  child->set_parent(*this);
  queue_resize();
}

void WrapRow::on_remove(Gtk::Widget* child) {
  const auto at = std::find(children_.begin(), children_.end(), child);
  if (at == children_.end()) return;
  // Read before the child is detached; removing a hidden child changes no size, so it needs no new
  // layout.
  const bool visible = child->get_visible();
  child->unparent();
  children_.erase(at);
  if (visible) queue_resize();
}

void WrapRow::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A callback may remove the child it is given.
  const auto children = children_;
  for (auto* child : children) callback(child->gobj(), data);
}

GType WrapRow::child_type_vfunc() const { return Gtk::Widget::get_type(); }

Gtk::SizeRequestMode WrapRow::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void WrapRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  int shown = 0;
  for (auto* child : children_) {
    if (!child->get_visible()) continue;
    int min = 0, nat = 0;
    child->get_preferred_width(min, nat);
    // The row can shrink to its widest single child, since the others can wrap, while its natural
    // width puts them all on one line. Children with minimum 30 and 50, natural 40 and 60, and
    // spacing 6 give minimum 50 and natural 106.
    minimum = std::max(minimum, min);
    natural += nat + (shown++ > 0 ? spacing_ : 0);
  }
}

void WrapRow::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = layout(width, nullptr);
}

void WrapRow::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, natWidth = 0;
  get_preferred_width_vfunc(minWidth, natWidth);
  get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
}

void WrapRow::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

int WrapRow::layout(int width, std::vector<Gtk::Allocation>* out) const {
  int x = 0, y = 0, lineHeight = 0;
  bool any = false;
  for (auto* child : children_) {
    if (!child->get_visible()) continue;
    int minW = 0, natW = 0;
    child->get_preferred_width(minW, natW);
    // A child gets its natural width cut to the row's, but not less than its minimum, so it may
    // stick out of a very narrow row.
    const int w = std::max(minW, std::min(natW, width));
    // The first child of a line stays there even when too wide, which avoids empty lines. With
    // width 100, spacing 6 and children of 40, 50 and 30, the second ends at 96 and fits; the
    // third would start at 102 and moves to the next line.
    if (x > 0 && x + w > width) {
      x = 0;
      y += lineHeight + lineSpacing_;
      lineHeight = 0;
    }
    int minH = 0, natH = 0;
    child->get_preferred_height_for_width(w, minH, natH);
    if (out) out->push_back(Gtk::Allocation(x, y, w, natH));
    lineHeight = std::max(lineHeight, natH);
    x += w + spacing_;
    any = true;
  }
  // The last line adds its height without line spacing, and a row with no visible child takes no
  // height.
  return any ? y + lineHeight : 0;
}

void WrapRow::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  std::vector<Gtk::Allocation> places;
  layout(allocation.get_width(), &places);
  std::size_t i = 0;
  for (auto* child : children_) {
    if (!child->get_visible()) continue;
    // The layout skipped hidden children, so the index advances for visible ones alone; both loops
    // must use the same test or places shift to the wrong child.
    Gtk::Allocation place = places[i++];
    place.set_x(place.get_x() + allocation.get_x());
    place.set_y(place.get_y() + allocation.get_y());
    child->size_allocate(place);
  }
}

SupportChip::SupportChip(std::optional<std::string> icon, std::string label, Look look, std::function<void()> action)
    : KitButton(std::move(action)), look_(look), label_(std::move(label)) {
  // The glyph is 3 larger than the text, 16.5 beside the default 13.5; refreshLook repeats this
  // sum, so change both together.
  if (icon) icon_.emplace(*icon, look_.textSize + 3, look_.text);
  label_.set_line_wrap(look_.wrap);
  if (!look_.wrap) label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_xalign(0);
  // Packing order decides the side: the icon is packed before the label, or after it when it
  // trails.
  if (icon_ && !look_.iconAfter) row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  if (icon_ && look_.iconAfter) row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  row_.set_margin_start(look_.paddingX);
  row_.set_margin_end(look_.paddingX);
  row_.set_margin_top(look_.paddingY);
  row_.set_margin_bottom(look_.paddingY);
  surface_.add(row_);
  if (auto accessible = get_accessible()) accessible->set_name(label_.plainText());
  show_all_children();
  refreshLook();
}

void SupportChip::setReacts(bool reacts) {
  reacts_ = reacts;
  refreshLook();
}

void SupportChip::refreshLook() {
  surface_.setLook({.fill = look_.fill, .outline = look_.outline, .radius = look_.radius});
  label_.setStyle({.size = look_.textSize, .weight = look_.weight, .colour = look_.text});
  // The style is replaced as a whole, so the glyph's font family is carried over from the current
  // one.
  if (icon_) icon_->setStyle({.size = look_.textSize + 3, .colour = look_.text, .family = icon_->textStyle().family});
}

BubbleSurface::BubbleSurface(Look look) : look_(look) { set_has_window(false); }

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double tl,
                     double tr, double br, double bl) {
  // Radii are held to half the shorter side so that neighbouring corners cannot overlap: in a box
  // of 20 by 40, a radius of 16 becomes 10.
  const double limit = std::min(w, h) / 2;
  tl = std::min(tl, limit);
  tr = std::min(tr, limit);
  br = std::min(br, limit);
  bl = std::min(bl, limit);
  // Starts apart from an existing current point, which the first arc would otherwise join with a
  // line. The arcs run clockwise from the top right, and cairo draws the straight sides between
  // them.
  cr->begin_new_sub_path();
  cr->arc(x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cr->arc(x + w - br, y + h - br, br, 0, M_PI / 2);
  cr->arc(x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cr->arc(x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

bool BubbleSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const AppPalette& palette = paletteOf(*this);
  // The half-pixel inset centres the outline, 1 wide, on pixel centres, so it stays sharp and
  // within the allocation.
  roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, look_.topLeft, look_.topRight, look_.bottomRight, look_.bottomLeft);
  setSourceArgb(cr, look_.fill.resolve(palette));
  if (look_.outline) {
    // Keeps the path for the stroke that follows; a plain fill would clear it.
    cr->fill_preserve();
    setSourceArgb(cr, look_.outline->resolve(palette));
    cr->set_line_width(1);
    cr->stroke();
  } else {
    cr->fill();
  }
  return Gtk::Bin::on_draw(cr);
}

int WindowShareBin::cap() const {
  const auto* top = const_cast<WindowShareBin*>(this)->get_toplevel();
  // For a widget not yet in a window, get_toplevel gives the topmost ancestor, whose width says
  // nothing about a window.
  const int width = top && top->get_is_toplevel() ? top->get_allocated_width() : 0;
  // A width of 1 is what GTK reports before the first allocation, so it counts as unknown and
  // gives -1, no cap. A window of 480 with a share of 0.75 gives 360.
  return width > 1 ? static_cast<int>(std::floor(width * share_)) : -1;
}

void WindowShareBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
  const int limit = cap();
  measuredCap_ = limit;
  if (limit > 0) {
    natural = std::min(natural, limit);
    // Lowered along with the natural width, as GTK expects a minimum no larger than the natural.
    minimum = std::min(minimum, natural);
  }
}

void WindowShareBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child && child->get_visible()) {
    child->get_preferred_height_for_width(width, minimum, natural);
  }
}

void WindowShareBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int min = 0;
  int nat = 0;
  get_preferred_width_vfunc(min, nat);
  get_preferred_height_for_width_vfunc(nat, minimum, natural);
}

void WindowShareBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (cap() != measuredCap_) {
    // The window's width changed since the measure (or was unknown then): measure again.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { queue_resize(); }, *this));
  }
  if (auto* child = get_child(); child && child->get_visible()) child->size_allocate(allocation);
}

void WidthCapBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
  // The outer bound keeps a negative maximum from giving a negative request.
  natural = std::max(std::min(natural, maxWidth_), 0);
  minimum = std::min(minimum, natural);
}

void WidthCapBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child && child->get_visible()) {
    // The child is measured at the width it will be given on allocation, or its wrapped text would
    // get the wrong height.
    child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
  }
}

void WidthCapBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int min = 0;
  int nat = 0;
  get_preferred_width_vfunc(min, nat);
  get_preferred_height_for_width_vfunc(nat, minimum, natural);
}

void WidthCapBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (auto* child = get_child(); child && child->get_visible()) {
    Gtk::Allocation inner = allocation;
    if (inner.get_width() > maxWidth_) {
      // Spare width is split evenly: with 500 allocated and a maximum of 300, the child starts 100
      // further in.
      inner.set_x(allocation.get_x() + (allocation.get_width() - maxWidth_) / 2);
      inner.set_width(maxWidth_);
    }
    child->size_allocate(inner);
  }
}

bool CircleClip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  // Save and restore confine the clip to this child, so later drawing on the same context is not
  // cut to the circle.
  cr->save();
  cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
  cr->clip();
  Gtk::Bin::on_draw(cr);
  cr->restore();
  return true;
}

void setAccessibleButton(Gtk::Widget& widget, const std::string& name) {
  if (auto accessible = widget.get_accessible()) {
    accessible->set_role(Atk::ROLE_PUSH_BUTTON);
    accessible->set_name(name);
    accessible->set_description(name);
  }
}

}  // namespace qv
