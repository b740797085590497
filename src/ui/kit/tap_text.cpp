/*
 * Turns styled runs into the text of one GTK label plus byte ranges for looks, taps and glows, and
 * maps pointer positions back to those ranges. The append calls build the ranges; setStyledText
 * passes text, attributes and glows to the label, while the tap ranges stay with the box. A press
 * remembers the tap target under the pointer, and the release runs it if it lands on the same one
 * without a drag. Hit testing and glow drawing both go through layoutOrigin, because Pango counts
 * from the layout's corner and GTK from the widget's.
 */
#include "ui/kit/tap_text.h"

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/text/text.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

namespace {

// Multiplying by 257 repeats the byte in both halves, so the 8-bit range fills Pango's 16-bit one
// exactly: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
guint16 channel16(std::uint8_t value) { return static_cast<guint16>(value * 257); }

// Pango counts attribute ranges in bytes with an exclusive end, as the spans do, so the offsets
// carry over unchanged. The list takes ownership of the attribute, which must not be freed or
// inserted again afterwards.
void insert(PangoAttrList* list, PangoAttribute* attribute, const StyledText::Span& span) {
  attribute->start_index = static_cast<guint>(span.start);
  attribute->end_index = static_cast<guint>(span.end);
  pango_attr_list_insert(list, attribute);
}

// The caller owns the returned list and must unref it. A style field left at its default adds no
// attribute, so the label's own font and colours show through there.
PangoAttrList* attributesOf(const StyledText& text) {
  PangoAttrList* list = pango_attr_list_new();
  for (const auto& span : text.spans) {
    const TextRunStyle& s = span.style;
    if (!s.family.empty()) {
      // Pango reads a comma-separated family as an order of preference: "A" with the fallbacks "B"
      // and "C" becomes "A,B,C". Fallbacks without a main family are ignored.
      std::string families = s.family;
      for (const auto& f : s.fallbackFamilies) families += "," + f;
      insert(list, pango_attr_family_new(families.c_str()), span);
    }
    // An absolute size is in pixels, not points, so the font resolution does not scale it. Pango
    // wants it in its own units of 1/1024: 11.5 px becomes 11776.
    if (s.size > 0) insert(list, pango_attr_size_new_absolute(static_cast<int>(std::lround(s.size * PANGO_SCALE))), span);
    if (s.weight > 0) insert(list, pango_attr_weight_new(static_cast<PangoWeight>(s.weight)), span);
    if (s.italic) insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), span);
    if (s.underline) {
      insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), span);
      if (s.underlineColour) {
        const Argb c = *s.underlineColour;
        insert(list, pango_attr_underline_color_new(channel16(c.red()), channel16(c.green()), channel16(c.blue())),
               span);
      }
    }
    if (s.strikethrough) insert(list, pango_attr_strikethrough_new(TRUE), span);
    if (s.colour) {
      const Argb c = *s.colour;
      insert(list, pango_attr_foreground_new(channel16(c.red()), channel16(c.green()), channel16(c.blue())), span);
      // Pango takes an alpha of 0 as "not set" and would draw the glyphs opaque, hence the floor
      // of 1, which is as good as invisible. A transparent run skips its colour's alpha, so that
      // the one added below has no rival on the same range.
      if (!c.isOpaque() && !s.transparent) {
        insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel16(c.alpha()))), span);
      }
    }
    if (s.transparent) insert(list, pango_attr_foreground_alpha_new(1), span);
    if (s.background) {
      const Argb c = *s.background;
      insert(list, pango_attr_background_new(channel16(c.red()), channel16(c.green()), channel16(c.blue())), span);
      if (!c.isOpaque()) insert(list, pango_attr_background_alpha_new(std::max<guint16>(1, channel16(c.alpha()))), span);
    }
    if (s.lineHeight > 0) insert(list, pango_attr_line_height_new(s.lineHeight), span);
    if (s.letterSpacing != 0) {
      insert(list, pango_attr_letter_spacing_new(static_cast<int>(std::lround(s.letterSpacing * PANGO_SCALE))), span);
    }
  }
  return list;
}

// Where the label's layout starts, in the label's own coordinates.
void layoutOrigin(const Gtk::Label& label, int& x, int& y) {
  int lx = 0;
  int ly = 0;
  // A label has no window of its own for drawing, so GTK gives these offsets relative to the
  // window around it. Taking off the allocation's corner makes them the label's own: an offset of
  // 52 in a label allocated at 40 becomes 12.
  gtk_label_get_layout_offsets(const_cast<GtkLabel*>(label.gobj()), &lx, &ly);
  GtkAllocation allocation;
  gtk_widget_get_allocation(const_cast<GtkWidget*>(GTK_WIDGET(label.gobj())), &allocation);
  x = lx - allocation.x;
  y = ly - allocation.y;
}

// The rectangles (in layout pixels) of the characters in [start, end).
std::vector<PangoRectangle> characterBoxes(PangoLayout* layout, std::size_t start, std::size_t end) {
  std::vector<PangoRectangle> boxes;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    const int index = pango_layout_iter_get_index(iter);
    // In a do-while loop, continue still evaluates the condition, so skipping a character also
    // moves the iterator on.
    if (index < 0) continue;
    const auto at = static_cast<std::size_t>(index);
    if (at >= end) break;
    if (at < start) continue;
    PangoRectangle box;
    pango_layout_iter_get_char_extents(iter, &box);
    // This rounds outward, so a box covers the whole cell of its character, and neighbouring boxes
    // may share a pixel column.
    pango_extents_to_pixels(&box, nullptr);
    boxes.push_back(box);
  } while (pango_layout_iter_next_char(iter));
  pango_layout_iter_free(iter);
  return boxes;
}

// The window that takes the widget's pointer events: its own, or the input-only window it
// keeps inside its parent's (an event box without a visible window, a selectable label).
GdkWindow* inputWindowOf(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // An unrealized widget has no window yet, and the caller gets null.
  if (!window || gtk_widget_get_has_window(widget)) return window;
  GdkWindow* found = nullptr;
  GList* children = gdk_window_peek_children(window);
  for (GList* l = children; l; l = l->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
    // GDK keeps the owning widget as a window's user data, which tells this widget's input window
    // from those of its siblings under the same parent window.
    if (owner == widget) found = GDK_WINDOW(l->data);
  }
  return found;
}

}  // namespace

// The ranges are half-open byte offsets into the joined text. Appending "Read " and then "the
// notes" gives the spans [0, 5) and [5, 14), and a handler on the second run makes a tap over the
// same [5, 14). An empty run adds nothing, so no range here is ever empty.
void StyledText::append(const std::string& run, const TextRunStyle& style, std::function<void()> onTap,
                        std::string accessibleLabel) {
  if (run.empty()) return;
  const std::size_t start = text.size();
  text += run;
  spans.push_back({start, text.size(), style});
  if (onTap) taps.push_back({start, text.size(), std::move(onTap), std::move(accessibleLabel)});
}

void StyledText::appendGlowing(const std::string& run, const TextRunStyle& style, TextGlow glow,
                               std::function<void()> onTap, std::string accessibleLabel) {
  if (run.empty()) return;
  // Taken before append makes the text longer; afterwards text.size() is the end of the run.
  const std::size_t start = text.size();
  append(run, style, std::move(onTap), std::move(accessibleLabel));
  glows.push_back({start, text.size(), glow});
}

TapLabel::TapLabel() {
  set_line_wrap(true);
  // Breaks between words where it can and inside a word that is too long for the line, so a long
  // link does not force the label wider.
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  set_xalign(0);
  set_yalign(0);
}

void TapLabel::setGlows(std::vector<StyledText::Glow> glows) {
  glows_ = std::move(glows);
  queue_draw();
}

void TapLabel::setFadeAfterLines(int lines) {
  fadeLines_ = std::max(0, lines);
  // The limit changes the height the label asks for, so a redraw alone, as for the glows, would
  // leave the old height in place.
  queue_resize();
}

namespace {
// The bottom of line `count` (1-based) of the layout, in pixels from its top; the whole
// height when it has fewer lines.
int bottomOfLine(PangoLayout* layout, int count) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  int bottom = 0;
  int line = 0;
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    // Line extents are measured from the top of the layout, so the last line looked at already
    // includes those above it. Rounding up keeps its lowest pixel row.
    bottom = PANGO_PIXELS_CEIL(logical.y + logical.height);
    if (++line >= count) break;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return bottom;
}
}  // namespace

void TapLabel::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Label::get_preferred_height_for_width_vfunc(width, minimum, natural);
  if (fadeLines_ <= 0) return;
  // Measures on a copy, because GTK may ask about widths other than the allocated one, and setting
  // those on the label's own layout would disturb its drawing and hit testing.
  PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(const_cast<GtkLabel*>(gobj())));
  // Pango takes a negative width as "do not wrap", so the width is kept at 1 or more.
  pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
  int full = 0;
  pango_layout_get_pixel_size(layout, nullptr, &full);
  // Replaces the height of the full layout with that of the lines allowed. With a natural height
  // of 100, a full layout of 96 and three lines ending at 48, the label asks for 100 - 96 + 48 =
  // 52. The minimum comes down too, since GTK requires it not to exceed the natural height.
  if (pango_layout_get_line_count(layout) > fadeLines_) {
    // The label's own padding around its layout stays.
    const int capped = natural - full + bottomOfLine(layout, fadeLines_);
    natural = std::min(natural, capped);
    minimum = std::min(minimum, natural);
  }
  g_object_unref(layout);
}

int TapLabel::visibleLineCount() const {
  PangoLayout* layout = gtk_label_get_layout(const_cast<GtkLabel*>(gobj()));
  const int lines = pango_layout_get_line_count(layout);
  return fadeLines_ > 0 ? std::min(lines, fadeLines_) : lines;
}

bool TapLabel::cutOff() const {
  PangoLayout* layout = gtk_label_get_layout(const_cast<GtkLabel*>(gobj()));
  return fadeLines_ > 0 && pango_layout_get_line_count(layout) > fadeLines_;
}

bool TapLabel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  PangoLayout* layout = gtk_label_get_layout(gobj());
  const bool fading = layout && cutOff();
  if (fading) {
    // Lines below the limit are not drawn; the last one shown fades out.
    cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
    cr->clip();
    // The label and its glows are collected in a group, so that the fade below works on both
    // together and not on what is already drawn behind the label.
    cr->push_group();
  }
  Gtk::Label::on_draw(cr);
  if (layout && !glows_.empty()) {
    int ox = 0;
    int oy = 0;
    layoutOrigin(*this, ox, oy);
    for (const auto& glow : glows_) {
      const auto boxes = characterBoxes(layout, glow.start, glow.end);
      if (boxes.empty()) continue;
      // Grows one rectangle around all the boxes of the run. A run that wraps over several lines
      // gets a single area for its blur, not one for each line.
      int x0 = boxes[0].x, y0 = boxes[0].y, x1 = x0 + boxes[0].width, y1 = y0 + boxes[0].height;
      for (const auto& b : boxes) {
        x0 = std::min(x0, b.x);
        y0 = std::min(y0, b.y);
        x1 = std::max(x1, b.x + b.width);
        y1 = std::max(y1, b.y + b.height);
      }
      const BlurBounds bounds{double(ox + x0), double(oy + y0), double(x1 - x0), double(y1 - y0)};
      // The path holds the outlines of the whole text, since Pango has no call for part of a
      // layout. Without the clip to the character boxes, the text around the run would be smudged
      // as well.
      paintBlurredShape(cr, bounds, glow.glow.blurRadius, glow.glow.colour, [&](const Cairo::RefPtr<Cairo::Context>& sc) {
        // The glyphs of the run only: the layout's outline, clipped to the run's characters.
        for (const auto& b : boxes) sc->rectangle(ox + b.x, oy + b.y, b.width, b.height);
        sc->clip();
        sc->move_to(ox, oy);
        pango_cairo_layout_path(sc->cobj(), layout);
        sc->fill();
      });
    }
  }
  if (fading) {
    cr->pop_group_to_source();
    const double height = get_allocated_height();
    PangoLayoutLine* last = pango_layout_get_line_readonly(layout, fadeLines_ - 1);
    PangoRectangle logical{};
    if (last) pango_layout_line_get_pixel_extents(last, nullptr, &logical);
    // The fade covers the height of the last visible line, but at least 8 px. In a label 60 px
    // high with a 20 px line, the group is opaque down to 40 and gone at 60; above the gradient's
    // start its first stop applies, so earlier lines keep their full strength.
    const double lineHeight = std::max(8, logical.height);
    auto fade = Cairo::LinearGradient::create(0, height - lineHeight, 0, height);
    fade->add_color_stop_rgba(0, 0, 0, 0, 1);
    fade->add_color_stop_rgba(1, 0, 0, 0, 0);
    cr->mask(fade);
  }
  return false;
}

TapText::TapText() {
  set_visible_window(false);
  // The box's input window lies above the label, so it gets the pointer events first.
  // setSelectable turns this round, which is why the same four handlers are connected to both
  // widgets below.
  set_above_child(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
  add(label_);
  label_.show();
  // The false argument puts the handlers before GTK's default ones. They return false themselves,
  // so the default handling, such as selecting text, still follows.
  signal_button_press_event().connect([this](GdkEventButton* e) { return onPress(e, *this); }, false);
  signal_button_release_event().connect([this](GdkEventButton* e) { return onRelease(e, *this); }, false);
  signal_motion_notify_event().connect([this](GdkEventMotion* e) { return onMotion(e, *this); }, false);
  signal_leave_notify_event().connect([this](GdkEventCrossing* e) { return onLeave(e, *this); }, false);
  label_.signal_button_press_event().connect([this](GdkEventButton* e) { return onPress(e, label_); }, false);
  label_.signal_button_release_event().connect([this](GdkEventButton* e) { return onRelease(e, label_); }, false);
  label_.signal_motion_notify_event().connect([this](GdkEventMotion* e) { return onMotion(e, label_); }, false);
  label_.signal_leave_notify_event().connect([this](GdkEventCrossing* e) { return onLeave(e, label_); }, false);
}

void TapText::setStyledText(StyledText text) {
  text_ = std::move(text);
  // A remembered press is an index into the old taps and could mean another target in the new
  // text.
  pressed_.reset();
  label_.set_text(text_.text);
  PangoAttrList* attributes = attributesOf(text_);
  gtk_label_set_attributes(label_.gobj(), attributes);
  // The label holds its own reference to the list, so the one from attributesOf is given back
  // here.
  pango_attr_list_unref(attributes);
  label_.setGlows(text_.glows);
  updateAccessible();
}

void TapText::setSelectable(bool selectable) {
  label_.set_selectable(selectable);
  // Selection is by pointer: a focused selectable label would select all of itself on focus.
  label_.set_can_focus(false);
  // A selectable label takes the pointer itself; the box lets it through.
  set_above_child(!selectable);
}

// Both ends of the lookup are bytes: Pango turns the point into a byte index, which is compared
// with the tap ranges. With a tap over [5, 14), index 9 finds it and index 14 does not. Before the
// label is realized the answer is none.
std::optional<std::size_t> TapText::tapAt(double x, double y) const {
  if (text_.taps.empty() || !label_.get_realized()) return std::nullopt;
  int lx = 0;
  int ly = 0;
  if (!const_cast<TapText*>(this)->translate_coordinates(const_cast<TapLabel&>(label_), static_cast<int>(x),
                                                         static_cast<int>(y), lx, ly)) {
    return std::nullopt;
  }
  int ox = 0;
  int oy = 0;
  layoutOrigin(label_, ox, oy);
  PangoLayout* layout = gtk_label_get_layout(const_cast<GtkLabel*>(label_.gobj()));
  int index = 0;
  int trailing = 0;
  // Pango reports false for a point outside the text, although it still fills in the nearest
  // index. Without this check, the empty space after a short last line would act as part of a link
  // ending there.
  if (!pango_layout_xy_to_index(layout, (lx - ox) * PANGO_SCALE, (ly - oy) * PANGO_SCALE, &index, &trailing)) {
    return std::nullopt;
  }
  const auto at = static_cast<std::size_t>(index);
  for (std::size_t i = 0; i < text_.taps.size(); ++i) {
    if (at >= text_.taps[i].start && at < text_.taps[i].end) return i;
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> TapText::tapPoint(std::size_t index) const {
  if (index >= text_.taps.size() || !label_.get_realized()) return std::nullopt;
  PangoLayout* layout = gtk_label_get_layout(const_cast<GtkLabel*>(label_.gobj()));
  PangoRectangle box;
  pango_layout_index_to_pos(layout, static_cast<int>(text_.taps[index].start), &box);
  pango_extents_to_pixels(&box, nullptr);
  int ox = 0;
  int oy = 0;
  layoutOrigin(label_, ox, oy);
  int x = 0;
  int y = 0;
  // For right-to-left text Pango gives a negative width, with x at the right edge. Both directions
  // end up in the middle: x 40 with width 10, and x 50 with width -10, give 40 + 5 = 45. The step
  // of at least 1 keeps the point inside a very narrow glyph.
  const int inX = ox + std::min(box.x, box.x + box.width) + std::max(1, std::abs(box.width) / 2);
  const int inY = oy + box.y + box.height / 2;
  if (!const_cast<TapLabel&>(label_).translate_coordinates(*const_cast<TapText*>(this), inX, inY, x, y)) {
    return std::nullopt;
  }
  return std::make_pair(x, y);
}

void TapText::tap(std::size_t index) {
  if (index >= text_.taps.size()) return;
  // The handler may replace this text (a revealed span rebuilds it): run a copy.
  auto handler = text_.taps[index].onTap;
  if (handler) handler();
}

bool TapText::onPress(GdkEventButton* event, Gtk::Widget& source) {
  // GDK sends extra press events for double and triple clicks; only the plain press of the first
  // button starts a tap.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
  int x = 0;
  int y = 0;
  source.translate_coordinates(*this, static_cast<int>(event->x), static_cast<int>(event->y), x, y);
  pressed_ = tapAt(x, y);
  // Screen coordinates stay comparable between press and release even if the widget moves in
  // between, for instance by scrolling.
  pressX_ = event->x_root;
  pressY_ = event->y_root;
  return false;
}

bool TapText::onRelease(GdkEventButton* event, Gtk::Widget& source) {
  if (event->button != 1 || !pressed_) return false;
  // Emptied before anything else can return or run, so each press leads to one tap at most and the
  // handler may safely set a new text.
  const auto pressed = std::exchange(pressed_, std::nullopt);
  // A drag (a selection) is no tap.
  if (std::hypot(event->x_root - pressX_, event->y_root - pressY_) > 8) return false;
  int x = 0;
  int y = 0;
  source.translate_coordinates(*this, static_cast<int>(event->x), static_cast<int>(event->y), x, y);
  // The release must land on the target that was pressed. Sliding from one link to another, or off
  // the text, runs neither.
  if (tapAt(x, y) != pressed) return false;
  tap(*pressed);
  return false;
}

bool TapText::onMotion(GdkEventMotion* event, Gtk::Widget& source) {
  int x = 0;
  int y = 0;
  source.translate_coordinates(*this, static_cast<int>(event->x), static_cast<int>(event->y), x, y);
  updateCursor(source, tapAt(x, y).has_value());
  return false;
}

bool TapText::onLeave(GdkEventCrossing*, Gtk::Widget& source) {
  updateCursor(source, false);
  return false;
}

// Touches the window only when the state changes, as motion events come in quick succession. Off a
// target, selectable text gets its text cursor back; otherwise the null cursor makes the window
// use its parent's.
void TapText::updateCursor(Gtk::Widget& source, bool overTap) {
  if (overTap == pointerShown_) return;
  pointerShown_ = overTap;
  GtkWidget* widget = GTK_WIDGET(source.gobj());
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkCursor* cursor = overTap ? gdk_cursor_new_from_name(display, "pointer")
                              : (label_.get_selectable() ? gdk_cursor_new_from_name(display, "text") : nullptr);
  if (GdkWindow* window = inputWindowOf(widget)) gdk_window_set_cursor(window, cursor);
  // The window keeps its own reference to the cursor.
  if (cursor) g_object_unref(cursor);
}

// The label's description joins the non-empty labels of the taps with "; ". Without any, it is set
// to an empty string, which clears what an earlier text left there.
void TapText::updateAccessible() {
  std::string description;
  for (const auto& tap : text_.taps) {
    if (tap.accessibleLabel.empty()) continue;
    if (!description.empty()) description += "; ";
    description += tap.accessibleLabel;
  }
  if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(label_.gobj()))) {
    atk_object_set_description(accessible, description.c_str());
  }
}

}  // namespace qv
