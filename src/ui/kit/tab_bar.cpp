/*
 * Draws the shell's tab bar as a pill with an indicator that slides behind a row of equal buttons,
 * and holds some layout helpers used around it. A click only reports its index to the owner; the
 * selection changes when the owner calls update(), which passes the tabs to the items and springs
 * the indicator to its new place. Each animation step queues a redraw, and drawing works out the
 * indicator's box from the controller's current value and velocity. The helpers show one branch at
 * a time, keep a square as tall as its neighbour, and report a child's size.
 */
#include "ui/kit/tab_bar.h"

#include <atk/atk.h>
#include <fmt/format.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion.h"

namespace qv {

namespace {

constexpr double kIconSize = 22.0;
constexpr double kLabelSize = 11.5;
constexpr double kDotSize = 8.0;
constexpr double kDotRing = 1.2;

// Leaves the outline as the current path for the caller to fill, clip or stroke. The radius is
// capped at half the shorter side, so passing half the height gives round ends. The new sub-path
// keeps cairo from drawing a line from wherever the last path ended.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2.0, h / 2.0});
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cr->arc(x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cr->arc(x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cr->close_path();
}

// A soft shadow below a pill: layers growing outwards, each fainter.
void pillShadow(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double elevation) {
  const int layers = 6;
  // Six layers of 0.18 / 6 = 0.03 opacity, largest first, add up where they overlap. With an
  // elevation of 12 they are 12, 10, 8, 6, 4 and 2 px larger than the pill, half of that on each
  // side, and all sit 4 px lower.
  for (int i = layers; i >= 1; --i) {
    const double grow = elevation * i / layers;
    cr->set_source_rgba(0, 0, 0, 0.18 / layers);
    roundedRect(cr, x - grow / 2, y - grow / 2 + elevation / 3, w + grow, h + grow, (h + grow) / 2);
    cr->fill();
  }
}

}  // namespace

std::string ShellTab::toString() const {
  return fmt::format("ShellTab(label: {}, icon: {}, attention: {})", label, icon, attention);
}

// Position x is counted in segments and may be fractional or lie outside the row while a spring
// overshoots. Width 300 with 3 tabs and x = 1 at rest gives left 100 and width 100. A stretch of k
// = 0.2 adds 10 px on each side, so 90 to 210; at x = 0 the left edge is held at 0. The right edge
// is kept from falling below the left, so the width is not negative, and no tabs give an empty
// box.
IndicatorBox segmentIndicatorBox(double width, double height, int n, double x, double v) {
  if (n <= 0) return {};
  const double s = width / n;
  const double k = std::clamp(std::abs(v) * kIndicatorStretchPerVelocity, 0.0, kIndicatorMaxStretch);
  const double e = k * s / 2.0;
  const double left = std::max(0.0, x * s - e);
  const double right = std::max(left, std::min(width, (x + 1.0) * s + e));
  return IndicatorBox{left, right - left, height};
}

// The colour controller starts at its end value, 1 for a selected tab and 0 for another, so a new
// item does not fade in. An item has no parent while it is being built, so the palette is looked
// up again when it is realized.
ShellTabItem::ShellTabItem(ShellTab tab, bool selected) : tab_(std::move(tab)), selected_(selected) {
  colour_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = MotionTokens::tabColour, .value = selected ? 1.0 : 0.0});
  colour_->signalValueChanged().connect([this] { restyle(); });
  get_style_context()->add_class("qv-tab-item");
  set_relief(Gtk::RELIEF_NONE);
  set_can_focus(true);
  column_.set_margin_start(4);
  column_.set_margin_end(4);
  column_.set_margin_top(8);
  column_.set_margin_bottom(8);
  column_.set_spacing(2);
  column_.set_halign(Gtk::ALIGN_CENTER);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  label_.set_halign(Gtk::ALIGN_CENTER);
  label_.set_single_line_mode(true);
  column_.pack_start(icon_, Gtk::PACK_SHRINK);
  column_.pack_start(label_, Gtk::PACK_SHRINK);
  add(column_);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_role(accessible, ATK_ROLE_PAGE_TAB);
  signal_realize().connect([this] { restyle(); });
  restyle();
}

void ShellTabItem::setTab(const ShellTab& tab) {
  tab_ = tab;
  restyle();
}

// An unchanged state returns early, which keeps repeated updates from restarting a fade that is
// under way. Assistive technology is told at once, while the colour takes its time or jumps if the
// duration comes out as zero.
void ShellTabItem::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  atk_object_notify_state_change(gtk_widget_get_accessible(GTK_WIDGET(gobj())), ATK_STATE_SELECTED, selected);
  const double target = selected ? 1.0 : 0.0;
  const auto d = motionDuration(*this, MotionTokens::tabColour);
  if (d.count() == 0) {
    colour_->setValue(target);
  } else {
    colour_->animateTo(target, std::chrono::duration_cast<std::chrono::milliseconds>(d), MotionTokens::enterScale);
  }
}

// Builds both markups anew from the current tab, colour and label size, and runs at every step of
// the fade. The value is held within 0 to 1, so the colour stays between muted and primary.
void ShellTabItem::restyle() {
  const AppPalette& p = paletteOf(*this);
  const Argb colour = lerpArgb(p.textMuted, p.textPrimary, std::clamp(colour_->value(), 0.0, 1.0));
  // Pango sizes are in 1/1024 point, and 0.75 turns pixels into points at 96 dpi: 22 px becomes
  // 16.5 pt, or 16896. The mask drops the alpha byte, and six padded digits keep leading zeros, so
  // 0xFF00407A is written as 00407A.
  icon_.set_markup(fmt::format("<span font_family=\"{}\" size=\"{}\" foreground=\"#{:06X}\">{}</span>",
                               kIconFontFamily, static_cast<int>(kIconSize * PANGO_SCALE * 0.75),
                               colour.value & 0xFFFFFFu, tab_.icon));
  MonoTextStyle style{kMonoFontFamily, labelSize_, 600, 0.0, colour, 1.1};
  label_.set_markup(style.markup(tab_.label));
}

void ShellTabItem::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Button::on_size_allocate(allocation);
  // One line, shrunk to fit a narrow share of the bar.
  auto layout = label_.create_pango_layout("");
  // Measured at full size, not at the current labelSize_. A label that has already shrunk would
  // otherwise seem to fit and grow again at the next layout.
  layout->set_markup(MonoTextStyle{kMonoFontFamily, kLabelSize, 600, 0.0, Argb{}, 1.1}.markup(tab_.label));
  int textWidth = 0;
  int textHeight = 0;
  layout->get_pixel_size(textWidth, textHeight);
  // The 8 px are the column's left and right margins of 4 each.
  const double room = std::max(1, allocation.get_width() - 8);
  // Scales the font by the share of the text that fits: 80 px of text in 60 px of room gives 11.5
  // * 60 / 80 = 8.625.
  const double wanted = textWidth > room ? kLabelSize * room / textWidth : kLabelSize;
  // New markup can ask for another layout, which comes back here. The tolerance ends that round
  // once the size has settled, and the idle call keeps the label from being changed in the middle
  // of an allocation.
  if (std::abs(wanted - labelSize_) > 0.05) {
    labelSize_ = wanted;
    // A slot of the widget itself: dropped if the item goes first.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ShellTabItem::restyle));
  }
}

bool ShellTabItem::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Button::on_draw(cr);
  if (!tab_.attention) return false;
  const AppPalette& p = paletteOf(*this);
  // Both allocations count from the same GDK window, while cairo's origin is this item's corner,
  // so the item's own position is subtracted below.
  const Gtk::Allocation self = get_allocation();
  const Gtk::Allocation icon = icon_.get_allocation();
  // The glyph is centred in its label; its box is the icon size.
  const double glyphRight = icon.get_x() - self.get_x() + (icon.get_width() + kIconSize) / 2.0;
  const double glyphTop = icon.get_y() - self.get_y() + (icon.get_height() - kIconSize) / 2.0;
  // The dot's right edge lies 3 px beyond the glyph and its top 2 px above it. With a dot of 8 px
  // the centre is therefore 1 px left of the glyph's right edge and 2 px below its top.
  const double cx = glyphRight + 3.0 - kDotSize / 2.0;
  const double cy = glyphTop - 2.0 + kDotSize / 2.0;
  // A disc of radius 4 + 1.2 in the surface colour goes down first and leaves a thin ring that
  // parts the dot from the glyph.
  setSourceArgb(cr, p.surface);
  cr->arc(cx, cy, kDotSize / 2.0 + kDotRing, 0, 2 * std::numbers::pi);
  cr->fill();
  setSourceArgb(cr, p.danger);
  cr->arc(cx, cy, kDotSize / 2.0, 0, 2 * std::numbers::pi);
  cr->fill();
  return false;
}

// The indicator's controller starts at the index itself, so the first drawing shows it in place
// without a slide.
ShellTabBar::ShellTabBar(int index, std::function<void(int)> onSelect, std::vector<ShellTab> tabs)
    : index_(index), onSelect_(std::move(onSelect)), tabs_(std::move(tabs)) {
  set_has_window(false);
  indicator_ = std::make_unique<anim::AnimationController>(*this, unboundedController(index));
  indicator_->signalValueChanged().connect([this] { queue_draw(); });
  row_.set_homogeneous(true);
  add(row_);
  rebuildItems();
}

// The items belong to items_ and the row merely holds them, so they are taken out of the row
// before they are destroyed.
ShellTabBar::~ShellTabBar() {
  for (auto& item : items_) row_.remove(*item);
}

// Destroys the old items, so pointers got from item() do not outlive this call. The click handler
// captures the position and not the tab, which stays right when setTab() gives the item other
// contents.
void ShellTabBar::rebuildItems() {
  for (auto& item : items_) row_.remove(*item);
  items_.clear();
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    auto item = std::make_unique<ShellTabItem>(tabs_[i], static_cast<int>(i) == index_);
    item->signal_clicked().connect([this, i] {
      if (onSelect_) onSelect_(static_cast<int>(i));
    });
    row_.pack_start(*item, Gtk::PACK_EXPAND_WIDGET);
    item->show_all();
    items_.push_back(std::move(item));
  }
}

void ShellTabBar::update(int index, std::vector<ShellTab> tabs) {
  // Both comparisons need the old list, so they come before the move.
  const bool sameCount = tabs.size() == tabs_.size();
  const bool sameTabs = tabs == tabs_;
  tabs_ = std::move(tabs);
  const int previous = index_;
  index_ = index;
  if (!sameCount) {
    rebuildItems();
  } else if (!sameTabs) {
    for (std::size_t i = 0; i < tabs_.size(); ++i) items_[i]->setTab(tabs_[i]);
  }
  // Harmless after a rebuild, where the items were already made with the new index and return
  // early.
  for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->setSelected(static_cast<int>(i) == index_);
  if (sameCount && !animationsDisabled(*this)) {
    // Nothing moved and nothing is moving, so the bar needs no redraw of its own. With an
    // unchanged index and a running spring, the code goes on below without starting the spring
    // again.
    if (index_ == previous && !indicator_->isAnimating() && indicator_->value() == index_) return;
    if (index_ != previous) springTo(*indicator_, MotionTokens::springBouncy(), index_);
  } else {
    // Another number of tabs changes the width of a segment, so the old position means nothing in
    // the new row and the indicator jumps. It also jumps when animations are off.
    indicator_->setValue(index_);
  }
  queue_draw();
}

ShellTabItem* ShellTabBar::item(int i) {
  if (i < 0 || i >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<std::size_t>(i)].get();
}

// The bar keeps 14 px clear below itself in addition to the system's inset, rounded to whole
// pixels.
int ShellTabBar::bottomSpacing() const { return static_cast<int>(std::lround(systemBottomInset(*this))) + 14; }

// Adds the same spacings that on_size_allocate() takes off again. The two must change together, or
// the row gets more or less height than it asked for.
void ShellTabBar::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int m = 0;
  int n = 0;
  row_.get_preferred_height(m, n);
  const int extra = kTopSpacing + bottomSpacing() + 2 * kInnerSpacing;
  minimum = m + extra;
  natural = n + extra;
}

void ShellTabBar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int m = 0;
  int n = 0;
  row_.get_preferred_width(m, n);
  const int extra = 2 * (kSideSpacing + kInnerSpacing);
  minimum = m + extra;
  natural = n + extra;
}

// Places the row by hand inside the pill and its padding. The lower limit of 1 keeps the size
// positive when the bar is given less than its spacings take up.
void ShellTabBar::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Allocation inner(allocation.get_x() + kSideSpacing + kInnerSpacing,
                        allocation.get_y() + kTopSpacing + kInnerSpacing,
                        std::max(1, allocation.get_width() - 2 * (kSideSpacing + kInnerSpacing)),
                        std::max(1, allocation.get_height() - kTopSpacing - bottomSpacing() - 2 * kInnerSpacing));
  row_.size_allocate(inner);
}

// The box is relative to the row, so on_draw() adds the row's offset within the bar.
IndicatorBox ShellTabBar::indicatorBox() const {
  const Gtk::Allocation inner = row_.get_allocation();
  return segmentIndicatorBox(inner.get_width(), inner.get_height(), static_cast<int>(tabs_.size()),
                             indicator_->value(), indicator_->velocity());
}

bool ShellTabBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double px = kSideSpacing;
  const double py = kTopSpacing;
  const double pw = get_allocated_width() - 2.0 * kSideSpacing;
  const double ph = get_allocated_height() - kTopSpacing - bottomSpacing();
  if (pw <= 0 || ph <= 0) return false;
  pillShadow(cr, px, py, pw, ph, 12.0);
  roundedRect(cr, px, py, pw, ph, ph / 2.0);
  setSourceArgb(cr, p.surface);
  // The path is kept after filling because it becomes the clip, which stops the indicator from
  // showing outside the pill's round ends.
  cr->fill_preserve();
  cr->save();
  cr->clip();
  const Gtk::Allocation self = get_allocation();
  const Gtk::Allocation inner = row_.get_allocation();
  const IndicatorBox box = indicatorBox();
  if (box.width > 0) {
    const double ix = inner.get_x() - self.get_x() + box.left;
    const double iy = inner.get_y() - self.get_y();
    roundedRect(cr, ix, iy, box.width, box.height, box.height / 2.0);
    setSourceArgb(cr, p.isDark() ? p.surfaceHigh : p.overlay);
    cr->fill();
  }
  // Lifts the clip before the border is drawn, or the border would be cut along the pill's edge.
  cr->restore();
  // Half a pixel inwards puts a 1 px line exactly on one row of pixels, where a line on the edge
  // itself would blur over two.
  roundedRect(cr, px + 0.5, py + 0.5, pw - 1.0, ph - 1.0, (ph - 1.0) / 2.0);
  setSourceArgb(cr, p.border);
  cr->set_line_width(1.0);
  cr->stroke();
  // The children come last so that icons and labels lie over the pill and the indicator.
  return Gtk::Bin::on_draw(cr);
}

// The stack takes its size from the page on show and not from the largest one. The empty page is
// there from the start, to be shown whenever the index has no branch.
ActiveBranchStack::ActiveBranchStack(Fit fit, Gtk::Align halign, Gtk::Align valign)
    : fit_(fit), halign_(halign), valign_(valign) {
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  set_hhomogeneous(false);
  set_vhomogeneous(false);
  empty_.set_hexpand(true);
  empty_.set_vexpand(true);
  add(empty_);
  empty_.show();
}

void ActiveBranchStack::addBranch(Gtk::Widget& child) {
  if (fit_ == Fit::loose) {
    child.set_halign(halign_);
    child.set_valign(valign_);
  } else {
    child.set_halign(Gtk::ALIGN_FILL);
    child.set_valign(Gtk::ALIGN_FILL);
  }
  branches_.push_back(&child);
  add(child);
  // GtkStack does not switch to a hidden child, so the branch is shown before setIndex() may
  // select it.
  child.show();
  // The index may have been set before its branch existed. With index 2 the empty page stays until
  // the third branch is added, and this call then brings that branch up.
  setIndex(index_);
}

void ActiveBranchStack::setIndex(int index) {
  index_ = index;
  if (index >= 0 && index < static_cast<int>(branches_.size())) {
    set_visible_child(*branches_[static_cast<std::size_t>(index)]);
  } else {
    set_visible_child(empty_);
  }
}

// The children are parented directly and not through add(), so this class itself has to list,
// remove and unparent them.
SquareTrailingLayout::SquareTrailingLayout(Gtk::Widget& first, Gtk::Widget& square, Gtk::Widget& below)
    : children_{&first, &square, &below} {
  set_has_window(false);
  for (auto* c : children_) c->set_parent(*this);
}

SquareTrailingLayout::~SquareTrailingLayout() {
  for (auto*& c : children_) {
    if (c) c->unparent();
    c = nullptr;
  }
}

// GTK reaches the children through this, for drawing as well as for destroying. A callback may
// remove the child it is given: on_remove() empties the slot without shortening the array, so the
// loop stays valid.
void SquareTrailingLayout::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  for (auto* c : children_) {
    if (c) callback(c->gobj(), data);
  }
}

void SquareTrailingLayout::on_remove(Gtk::Widget* child) {
  for (auto*& c : children_) {
    if (c == child) {
      c->unparent();
      c = nullptr;
    }
  }
}

// The square's side is the first child's height, which depends on the width the square leaves
// over. A guessed side gives a first height, and that height gives the final width. With a guess
// of 40, a gap of 8 and 300 px, the first try has 252; if that comes out 60 high, the second has
// 300 - 60 - 8 = 232.
SquareTrailingLayout::Layout SquareTrailingLayout::measure(int maxWidth) const {
  Layout l;
  if (!children_[0]) return l;
  auto heightAt = [&](int widthCap, int& widthOut) {
    int minW = 0;
    int natW = 0;
    children_[0]->get_preferred_width(minW, natW);
    // The natural width, cut to the cap: natural 200 under a cap of 120 gives 120. The cap also
    // beats the minimum, so a minimum of 50 under a cap of 30 gives 30, and the lower bound does
    // not pass the upper, as std::clamp requires.
    widthOut = std::clamp(natW, std::min(minW, widthCap), std::max(0, widthCap));
    int minH = 0;
    int natH = 0;
    children_[0]->get_preferred_height_for_width(std::max(widthOut, 1), minH, natH);
    return natH;
  };
  int w = 0;
  const int h = heightAt(std::max(0, maxWidth - kFirstGuess - kGap), w);
  l.g = heightAt(std::max(0, maxWidth - h - kGap), w);
  l.firstWidth = w;
  if (children_[2]) {
    int minH = 0;
    int natH = 0;
    children_[2]->get_preferred_height_for_width(std::max(l.firstWidth, 1), minH, natH);
    l.belowHeight = natH;
  }
  return l;
}

// No height is known yet, so the guessed side stands in for the square. The child below is left
// out because it is laid out in the first child's width.
void SquareTrailingLayout::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int minW = 0;
  int natW = 0;
  if (children_[0]) children_[0]->get_preferred_width(minW, natW);
  minimum = minW + kGap + kFirstGuess;
  natural = natW + kGap + kFirstGuess;
}

void SquareTrailingLayout::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  const Layout l = measure(width);
  minimum = natural = l.g + l.belowHeight;
}

// Without a given width, the height is the one that belongs to the natural width.
void SquareTrailingLayout::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0;
  int natW = 0;
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

// Measures again for the width actually given, then puts the square after the first child and the
// third below it. If the height falls short, the third child takes the loss: it gets what the
// first row leaves, but at least 1 px.
void SquareTrailingLayout::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const Layout l = measure(allocation.get_width());
  const int x = allocation.get_x();
  const int y = allocation.get_y();
  if (children_[0]) {
    Gtk::Allocation a(x, y, std::max(1, l.firstWidth), std::max(1, l.g));
    children_[0]->size_allocate(a);
  }
  if (children_[1]) {
    Gtk::Allocation a(x + l.firstWidth + kGap, y, std::max(1, l.g), std::max(1, l.g));
    children_[1]->size_allocate(a);
  }
  if (children_[2]) {
    const int room = std::max(0, allocation.get_height() - l.g);
    Gtk::Allocation a(x, y + l.g, std::max(1, l.firstWidth), std::max(1, std::min(l.belowHeight, room)));
    children_[2]->size_allocate(a);
  }
}

FlyoutSizeReporter::FlyoutSizeReporter(std::function<void(int, int)> report) : report_(std::move(report)) {
  set_has_window(false);
}

// The idle callback holds a bare pointer to this object, so a waiting one is cancelled here.
FlyoutSizeReporter::~FlyoutSizeReporter() { idle_.disconnect(); }

// Sends nothing by itself. A report already waiting goes to the new function, because report_ is
// read when the callback runs.
void FlyoutSizeReporter::setReport(std::function<void(int, int)> report) { report_ = std::move(report); }

void FlyoutSizeReporter::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Bin::on_size_allocate(allocation);
  auto* child = get_child();
  if (!child) return;
  const int w = child->get_allocated_width();
  const int h = child->get_allocated_height();
  // Layout can run many times with the same result, so just a changed size is passed on.
  if (w == lastWidth_ && h == lastHeight_) return;
  lastWidth_ = w;
  lastHeight_ = h;
  // Replaces a report that is still waiting. Several changes before the loop is idle give one
  // call, with the latest size, and returning false makes it run once.
  idle_.disconnect();
  // After the frame: the size is handed over once layout has settled.
  idle_ = Glib::signal_idle().connect([this] {
    if (report_) report_(lastWidth_, lastHeight_);
    return false;
  });
}

}  // namespace qv
