/*
 * Drives a set of small animated widgets: a press shrink, rolling text, typing dots, a shimmer
 * placeholder, a spinner, a pulsing dot and a popping star. Each owns one animation controller and
 * either redraws when its value changes or hands it to a painter or a transforming base class. The
 * repeating ones start on map and halt on unmap, so hidden widgets do not tick. Reduced motion is
 * checked when a movement would start, and only the spinner ignores it. The arithmetic for scales,
 * cells and dot looks sits in free functions that need no widget.
 */
#include "ui/kit/animated_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include <gdk/gdk.h>

#include "platform/anim/repeat_simulation.h"
#include "platform/intl/intl.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

// ---- PressScale ----

double pressedScale(double width, double height, double depth) {
  // Written as negated comparisons so that NaN is caught too; a widget without a size stays at
  // full scale.
  if (!(width > 0) || !(height > 0)) return 1.0;
  const double longer = std::max(width, height);
  // Moves each end of the longer side in by depth pixels: depth 2 on 200 px gives 4 / 200 = 0.02,
  // so a scale of 0.98. The clamp keeps the shrink visible on wide widgets and modest on small
  // ones: 40 px would ask for 0.1 and gets 0.06, so 0.94.
  return 1.0 - std::clamp(2.0 * depth / longer, 0.012, 0.06);
}

PressScale::PressScale(double depth, bool enabled) : depth_(depth), enabled_(enabled) {
  // Unbounded because a spring may overshoot its target; 1.0 is the resting scale.
  driver_ = std::make_unique<anim::AnimationController>(*this, unboundedController(1.0));
  setAnimation(driver_.get());
  // The event box gives the gesture a window to receive events on without painting anything, and
  // staying below the child leaves the child's own windows reachable.
  input_.set_visible_window(false);
  input_.set_above_child(false);
  input_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                    Gdk::BUTTON_MOTION_MASK | Gdk::TOUCH_MASK);
  input_.show();
  Gtk::Bin::add(input_);
  drag_ = Gtk::GestureDrag::create(input_);
  // Zero listens to every button, which lets onBegin see the press and choose for itself.
  drag_->set_button(0);
  drag_->set_touch_only(false);
  // Seen before the child's own handlers, and never claimed: the child still gets its taps.
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->signal_drag_begin().connect([this](double x, double y) { onBegin(x, y); });
  drag_->signal_drag_update().connect([this](double dx, double dy) { onUpdate(dx, dy); });
  // A drag can end after the press was already let go by moving too far, hence the check on
  // tracking_ here and on cancel.
  drag_->signal_drag_end().connect([this](double, double) {
    if (tracking_) releasePress();
  });
  drag_->signal_cancel().connect([this](GdkEventSequence*) {
    if (tracking_) releasePress();
  });
}

// The gesture is attached to input_, so it goes in the destructor body, which runs before any
// member is destroyed.
PressScale::~PressScale() { drag_.reset(); }

void PressScale::setChild(Gtk::Widget& child) {
  // A bin holds a single child, so the old one must leave before the new one is added.
  if (input_.get_child()) input_.remove();
  input_.add(child);
  child.show();
}

void PressScale::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Disabling in mid-press lets go at once instead of leaving the widget shrunk until the pointer
  // lifts.
  if (!enabled && tracking_) releasePress();
}

void PressScale::onBegin(double x, double y) {
  (void)x;
  (void)y;
  if (!enabled_ || tracking_ || animationsDisabled(*this)) return;
  const GdkEvent* event = drag_->get_last_event(drag_->get_current_sequence());
  if (!event) return;
  GdkDevice* source = gdk_event_get_source_device(event);
  // A finger carries no button, so touch skips the button tests below; every other device must
  // pass them.
  const bool touch = source != nullptr && gdk_device_get_source(source) == GDK_SOURCE_TOUCHSCREEN;
  if (!touch) {
    if (event->type != GDK_BUTTON_PRESS || event->button.button != 1) return;
    // Exactly the primary button: another one already held makes it a chord.
    const auto others = GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    if ((event->button.state & others) != 0) return;
  }
  tracking_ = true;
  // The size is read at each press, so the shrink follows the current allocation.
  driveTo(pressedScale(get_allocated_width(), get_allocated_height(), depth_));
}

void PressScale::onUpdate(double dx, double dy) {
  if (!tracking_) return;
  // Straight-line distance from where the press began. Once it is exceeded tracking_ is false, so
  // moving back does not shrink the widget again; that takes a new press.
  if (std::hypot(dx, dy) > kSlop) releasePress();
}

void PressScale::releasePress() {
  // Cleared first, which turns the remaining updates and the end of this drag into no-ops: one
  // press springs back once.
  tracking_ = false;
  driveTo(1.0);
}

void PressScale::driveTo(double target) {
  target_ = target;
  springTo(*driver_, MotionTokens::springQuick(), target, 0.0);
}

// ---- RollingText ----

namespace {

// The row is one accessibility element named by the new text.
void announce(Gtk::Widget& widget, const std::string& text) {
  if (auto accessible = widget.get_accessible()) accessible->set_name(text);
}

// Pulls a number out of display text by keeping digits, dots and minus signs, turning a comma into
// a dot and dropping the rest, so "3,5 GB" reads as 3.5. The typographic minus takes three bytes
// in UTF-8, hence the extra step of two.
std::optional<double> readFigure(const std::string& text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
      kept += c;
    } else if (c == ',') {
      kept += '.';
    } else if (text.compare(i, 3, "\u2212") == 0) {
      kept += '-';
      i += 2;
    }
  }
  if (kept.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(kept.data(), kept.data() + kept.size(), value);
  // The whole of the kept text must parse. "1,234.5" becomes "1.234.5", where parsing stops at the
  // second dot, so it counts as unreadable.
  if (error != std::errc() || end != kept.data() + kept.size()) return std::nullopt;
  return value;
}

}  // namespace

bool rollsUpward(const std::string& previous, const std::string& next) {
  const auto a = readFigure(previous);
  const auto b = readFigure(next);
  // Text without a readable number on either side rolls upward, as do equal figures such as "5"
  // and "5.0".
  if (!a || !b) return true;
  return *a <= *b;
}

std::vector<RollingCell> rollingCells(const std::vector<std::string>& previous, const std::vector<std::string>& next,
                                      bool upward, double t) {
  const std::size_t count = std::max(previous.size(), next.size());
  const double d = upward ? 1.0 : -1.0;
  std::vector<RollingCell> cells(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Aligned from the right: position i from the left of the longer text.
    const std::size_t fromRight = count - 1 - i;
    RollingCell& cell = cells[i];
    // Going from "99" to "100", the leftmost cell has no previous character and "1" as next, while
    // the other two pair 9 with 0. Right alignment keeps units over units when the length changes.
    if (fromRight < previous.size()) cell.previous = previous[previous.size() - 1 - fromRight];
    if (fromRight < next.size()) cell.next = next[next.size() - 1 - fromRight];
    // Equal characters stay put: from "19" to "15" only the last cell moves.
    cell.still = cell.previous == cell.next;
    if (cell.still) {
      cell.previousOpacity = 0;
      cell.nextOpacity = 1;
      continue;
    }
    cell.previousOpacity = cell.previous.empty() ? 0 : 1 - t;
    // Shifts are fractions of the row height, with positive meaning down. Rolling upward at t =
    // 0.25, the old character is a quarter row up at opacity 0.75 and the new one three quarters
    // down at 0.25.
    cell.previousShift = -d * t;
    cell.nextOpacity = cell.next.empty() ? 0 : t;
    cell.nextShift = d * (1 - t);
  }
  return cells;
}

RollingText::RollingText(std::string text, PaletteTextStyle style) : text_(std::move(text)), style_(std::move(style)) {
  // Starting at 1.0 means "finished", so the first text appears without a roll.
  driver_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = kDuration, .value = 1.0});
  driver_->signalValueChanged().connect([this] { queue_draw(); });
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  nextCells_ = intl::graphemes(text_);
  announce(*this, text_);
}

void RollingText::setText(std::string text) {
  if (text == text_) return;
  // The old text must be moved out before text_ is overwritten, since the cells and the direction
  // are worked out from both.
  previous_ = std::move(text_);
  text_ = std::move(text);
  previousCells_ = intl::graphemes(previous_);
  nextCells_ = intl::graphemes(text_);
  upward_ = rollsUpward(previous_, text_);
  announce(*this, text_);
  updateSize();
  // There is nothing to roll away from an empty text, so the new one is shown directly, as under
  // reduced motion.
  if (previous_.empty() || animationsDisabled(*this)) {
    driver_->setValue(1.0);
  } else {
    // A new text during a roll starts over from the change just made.
    driver_->forward(0.0);
  }
  queue_draw();
}

void RollingText::setStyle(PaletteTextStyle style) {
  style_ = std::move(style);
  updateSize();
  queue_draw();
}

bool RollingText::rolling() const { return driver_->value() < 1.0; }

std::vector<RollingCell> RollingText::currentCells() const {
  // An empty result means the row is at rest, and drawRoll then draws the text as one layout
  // instead of cell by cell.
  if (driver_->value() >= 1.0 || previous_.empty()) return {};
  return rollingCells(previousCells_, nextCells_, upward_, kCurve.transform(driver_->value()));
}

Glib::RefPtr<Pango::Layout> RollingText::layoutOf(const std::string& text) const {
  auto layout = const_cast<RollingText*>(this)->create_pango_layout("");
  layout->set_markup(paletteMarkup(*this, style_, text));
  return layout;
}

void RollingText::updateSize() { queue_resize(); }

void RollingText::on_style_updated() {
  Gtk::DrawingArea::on_style_updated();
  queue_resize();
}

// Minimum and natural width are equal, so the row does not offer to shrink below its text.
void RollingText::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layoutOf(text_)->get_pixel_size(w, h);
  // While rolling the row is as wide as its cells; the longer text decides.
  if (!previous_.empty()) {
    int pw = 0;
    layoutOf(previous_)->get_pixel_size(pw, h);
    w = std::max(w, pw);
  }
  minimum = natural = w;
}

void RollingText::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  // An empty text is measured as a space, which keeps the row one line high instead of collapsing.
  layoutOf(text_.empty() ? std::string(" ") : text_)->get_pixel_size(w, h);
  minimum = natural = h;
}

bool RollingText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  return drawGuarded(cr, [&] { drawRoll(cr); });
}

void RollingText::drawRoll(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  const auto cells = currentCells();
  if (cells.empty()) {
    auto layout = layoutOf(text_);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    cr->move_to(0, (height - h) / 2.0);
    layout->show_in_cairo_context(cr);
    return;
  }
  // Each cell as wide as the wider of its two characters, the row aligned to the right.
  std::vector<double> widths;
  double total = 0;
  for (const auto& cell : cells) {
    int a = 0, b = 0, h = 0;
    if (!cell.previous.empty()) layoutOf(cell.previous)->get_pixel_size(a, h);
    if (!cell.next.empty()) layoutOf(cell.next)->get_pixel_size(b, h);
    widths.push_back(std::max(a, b));
    total += widths.back();
  }
  // Leftover width goes to the left of the row; when the cells need more than there is, the row
  // starts at the left edge.
  double x = std::max(0.0, width - total);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    const double w = widths[i];
    cr->save();
    // The clip confines moving characters to their own cell, so they vanish at the row's edges.
    cr->rectangle(x, 0, w, height);
    cr->clip();
    const auto drawChar = [&](const std::string& ch, double opacity, double shift) {
      if (ch.empty() || opacity <= 0) return;
      auto layout = layoutOf(ch);
      int cw = 0, chh = 0;
      layout->get_pixel_size(cw, chh);
      // A shift of 1 places the character a full row height below its resting place, just outside
      // the clip.
      cr->move_to(x + (w - cw) / 2.0, (height - chh) / 2.0 + shift * height);
      if (opacity >= 1) {
        layout->show_in_cairo_context(cr);
      } else {
        // The character is drawn into a temporary group and then painted with the opacity, which
        // fades it as a whole whatever colours its markup sets.
        cr->push_group();
        layout->show_in_cairo_context(cr);
        cr->pop_group_to_source();
        cr->paint_with_alpha(opacity);
      }
    };
    if (cell.still) {
      drawChar(cell.next, 1, 0);
    } else {
      drawChar(cell.previous, cell.previousOpacity, cell.previousShift);
      drawChar(cell.next, cell.nextOpacity, cell.nextShift);
    }
    // Drops this cell's clip. Clips intersect, so without this the next cell would have nothing
    // left to draw in.
    cr->restore();
    x += w;
  }
}

// ---- TypingDots ----

TypingDotLook typingDotLook(double v, int j) {
  // Each dot runs an eighth of a cycle behind the one before. fmod keeps the sign of its input, so
  // negative phases are wrapped: v = 0 with j = 1 gives -0.125, then 0.875.
  double p = std::fmod(v - 0.125 * j, 1.0);
  if (p < 0) p += 1.0;
  double raw = 0;
  // A triangle: up during the first 0.3 of the cycle, down until 0.6, then at rest for the
  // remainder. A phase of 0.45 gives 0.15 / 0.3 = 0.5.
  if (p < 0.3) {
    raw = p / 0.3;
  } else if (p <= 0.6) {
    raw = (0.6 - p) / 0.3;
  }
  const double x = anim::curves::easeInOut.transform(raw);
  // Opacity runs from 0.45 to 1 and the raise from 0 to 3 px, both on the same eased value.
  return {0.45 + 0.55 * x, 3 * x};
}

TypingDots::TypingDots() {
  driver_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  driver_->signalValueChanged().connect([this] { queue_draw(); });
  // Three 6 px dots 5 px apart, with room for the 3 px raise.
  set_size_request(3 * 6 + 2 * 5, 6 + 3);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_START);
}

TypingDotLook TypingDots::dotLook(int j) const {
  // A fixed look with all dots level, whatever value the driver holds.
  if (animationsDisabled(*this)) return {0.6, 0};
  return typingDotLook(driver_->value(), j);
}

void TypingDots::on_map() {
  Gtk::DrawingArea::on_map();
  if (animationsDisabled(*this)) {
    driver_->stop();
    return;
  }
  driver_->animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kCycle, false, driver_->value()));
}

void TypingDots::on_unmap() {
  // Stopped before the base class unmaps, so no ticks run for a hidden widget.
  driver_->stop();
  Gtk::DrawingArea::on_unmap();
}

bool TypingDots::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const Argb colour = paletteOf(*this).textMuted;
  // The centre line sits one radius above the bottom edge. At the requested height of 9 it is 6,
  // and a full raise brings it to 3, so the dot just touches the top.
  const double baseY = get_allocated_height() - 3.0;
  for (int j = 0; j < 3; ++j) {
    const auto look = dotLook(j);
    setSourceArgb(cr, scaleAlpha(colour, look.opacity));
    // The centres are 11 px apart, a 6 px dot plus a 5 px gap: 3, 14 and 25.
    cr->arc(3 + j * 11.0, baseY - look.raise, 3, 0, 2 * std::numbers::pi);
    cr->fill();
  }
  return false;
}

// ---- SkeletonBox ----

SkeletonBox::SkeletonBox(double width, double height, double radius)
    : PainterView<SkeletonPainter>(SkeletonPainter{}), radius_(radius) {
  driver_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  // A negative width is passed on as -1, which tells GTK to use the widget's own natural width.
  set_size_request(width < 0 ? -1 : static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  setPainter(painterFor());
}

SkeletonPainter SkeletonBox::painterFor() const {
  const AppPalette& p = paletteOf(*this);
  return SkeletonPainter{driver_.get(), p.skeletonBase, p.skeletonHighlight, radius_};
}

void SkeletonBox::on_style_updated() {
  PainterView<SkeletonPainter>::on_style_updated();
  // The painter holds colours already looked up from the palette, so a theme change needs a new
  // painter.
  setPainter(painterFor());
}

void SkeletonBox::on_map() {
  PainterView<SkeletonPainter>::on_map();
  setPainter(painterFor());
  if (animationsDisabled(*this)) {
    // Under reduced motion the shimmer is parked at the start of its range instead of wherever it
    // last was.
    driver_->setValue(0.0);
    return;
  }
  driver_->animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kShimmer, true, driver_->value()));
}

void SkeletonBox::on_unmap() {
  driver_->stop();
  PainterView<SkeletonPainter>::on_unmap();
}

// ---- MiniSpinner ----

MiniSpinner::MiniSpinner(PaletteColour colour) : colour_(colour), ring_(SpinnerRingPainter{}) {
  driver_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  setAnimation(driver_.get());
  ring_.set_size_request(10, 10);
  ring_.show();
  add(ring_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

void MiniSpinner::setColour(PaletteColour colour) {
  colour_ = colour;
  // The ring's painter takes a resolved colour, so it is replaced whenever the colour, the style
  // or the mapping changes.
  ring_.setPainter(SpinnerRingPainter{colour_.resolve(*this)});
}

void MiniSpinner::on_style_updated() {
  TurnsBox::on_style_updated();
  ring_.setPainter(SpinnerRingPainter{colour_.resolve(*this)});
}

void MiniSpinner::on_map() {
  TurnsBox::on_map();
  ring_.setPainter(SpinnerRingPainter{colour_.resolve(*this)});
  // It keeps turning under reduced motion: a still ring would read as stuck.
  driver_->animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kTurn, false, driver_->value()));
}

void MiniSpinner::on_unmap() {
  driver_->stop();
  TurnsBox::on_unmap();
}

// ---- StatusPulseDot ----

StatusPulseDot::StatusPulseDot(PaletteColour colour, bool active, double size)
    : colour_(colour), active_(active), size_(size) {
  driver_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  driver_->signalValueChanged().connect([this] { queue_draw(); });
  // The box has a fixed size whatever size_ says; size_ only sets the diameter of the dot in the
  // middle.
  set_size_request(static_cast<int>(kBox), static_cast<int>(kBox));
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

void StatusPulseDot::setColour(PaletteColour colour) {
  colour_ = colour;
  sync();
  queue_draw();
}

void StatusPulseDot::setActive(bool active) {
  active_ = active;
  sync();
  queue_draw();
}

void StatusPulseDot::sync() {
  // The one place that decides whether the pulse runs. It needs all three conditions, so every
  // change to one of them that this class hears of ends in a call here.
  if (active_ && !animationsDisabled(*this) && get_mapped()) {
    // A pulse already running is left alone; restarting it on each call would make the halo jump.
    if (!driver_->isAnimating()) {
      driver_->setValue(0.0);
      driver_->animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kPulse, false, 0.0));
    }
    return;
  }
  driver_->setValue(0.0);
}

void StatusPulseDot::on_map() {
  Gtk::DrawingArea::on_map();
  sync();
}

void StatusPulseDot::on_unmap() {
  // Does not go through sync, because get_mapped() still holds true until the base class has run
  // and the pulse would be kept.
  driver_->setValue(0.0);
  Gtk::DrawingArea::on_unmap();
}

void StatusPulseDot::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::DrawingArea::on_hierarchy_changed(previousToplevel);
  sync();
}

bool StatusPulseDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const Argb colour = colour_.resolve(*this);
  // Painted first so that the glow and the solid dot lie on top of the halo.
  if (active_) PulseHaloPainter{driver_.get(), colour}.paint(cr, w, h);
  const double cx = w / 2, cy = h / 2, r = size_ / 2;
  // A blurred copy of the dot at 18% of the colour's alpha, which gives a soft glow around its
  // edge.
  paintBlurredShape(cr, {0, 0, w, h}, 3.5, scaleAlpha(colour, 0.18), [&](const Cairo::RefPtr<Cairo::Context>& c) {
    c->arc(cx, cy, r, 0, 2 * std::numbers::pi);
    c->fill();
  });
  setSourceArgb(cr, colour);
  cr->arc(cx, cy, r, 0, 2 * std::numbers::pi);
  cr->fill();
  return false;
}

// ---- RatingStar ----

RatingButtonState::RatingButtonState(Gtk::Widget& owner, anim::AnimationController& scale, int pulseCount)
    : owner_(&owner), scale_(&scale), pulseCount_(pulseCount) {}

void RatingButtonState::rebuilt(int index, bool filled, int pulseCount, bool reducedMotion) {
  // A pop is triggered by a changed count, not by the star being filled. The count passed to the
  // constructor is the baseline, so a newly built star stays still.
  const bool changed = pulseCount != pulseCount_;
  // Stored before the early return, so a change that arrives while the star is empty or motion is
  // reduced is used up and not replayed later.
  pulseCount_ = pulseCount;
  if (!changed || pulseCount < 1 || !filled || reducedMotion) return;
  // A newer pulse replaces one still waiting, so a star does not pop twice in a row.
  delay_.cancel();
  // Stars are numbered from 1: the first waits 0, the third two staggers, which makes the pops run
  // along the row. The max keeps an index of 0 from giving a negative wait.
  const auto wait = std::chrono::milliseconds((std::max(index, 1) - 1) * kStagger.count());
  delay_ = async::Timer::oneShot(wait, [this] { pop(); });
}

void RatingButtonState::pop() {
  // The star may have left the screen while it waited.
  if (!owner_->get_mapped()) return;
  ++pops_;
  // Jumps to the starting scale, then springs back to 1, so a pop during another one begins
  // afresh.
  scale_->setValue(kPopFrom);
  springTo(*scale_, MotionTokens::springPlayful(), 1.0, 0.0);
}

RatingStar::RatingStar(int index, bool filled, double size, int pulseCount, PaletteColour colour, std::string label)
    : index_(index), filled_(filled), size_(size), glyph_(filled ? "star" : "star_border", size, colour, true) {
  driver_ = std::make_unique<anim::AnimationController>(*this, unboundedController(1.0));
  setAnimation(driver_.get());
  // The state keeps pointers to this star and its driver, so the driver has to exist first.
  state_ = std::make_unique<RatingButtonState>(*this, *driver_, pulseCount);
  glyph_.show();
  add(glyph_);
  if (auto accessible = get_accessible()) accessible->set_name(label);
}

void RatingStar::restyle(PaletteColour colour) {
  glyph_.setText(filled_ ? "star" : "star_border");
  // Works on the glyph's current style and changes only the colour, which keeps the size and the
  // other settings.
  auto style = glyph_.textStyle();
  style.colour = colour;
  glyph_.setStyle(style);
}

void RatingStar::update(bool filled, int pulseCount, PaletteColour colour) {
  // Set before restyle, which picks the filled or the outlined glyph from it.
  filled_ = filled;
  restyle(colour);
  state_->rebuilt(index_, filled_, pulseCount, animationsDisabled(*this));
}

}  // namespace qv
