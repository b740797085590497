/*
 * Builds the home's location section, the bar with the selected location and the network plan line
 * from gtkmm widgets over a provider container. The section, the bar and the plan line listen to
 * providers, and on a change their rebuild() reads the state afresh and hands plain values down to
 * the list, rows, card, pill and ping cells. Taps go the other way, through
 * homeSelectLocationProvider or the refresh. Texts come from the window's table, so the section
 * and the bar wait until they are in a window. The list makes its rows in portions as the view
 * needs them, and a spacer stands for the rest.
 */
#include "ui/home/locations/location_widgets.h"

#include "shell/settings/notifiers/network_plan_settings.h"
#include "ui/home/locations/location_reconcile.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/tooltip.h>
#include <gtkmm/viewport.h>

#include "core/config/location_checks.h"
#include "core/config/outbound_builders.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/anim/curve.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/sweep_controller.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "ui/home/locations/location_texts.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/haptics.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/motion.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

using namespace std::chrono_literals;
using Kind = PingDisplay::Kind;

// The rows a list makes before it knows where it lies, enough for a first view; the rows made
// ahead when the keyboard's focus walks past the made ones; the rows made together below the
// view, and packed together (a group's rows redraw their group only).
constexpr std::size_t kFirstRows = 8;
// Added to the row that takes the focus next, so the walk does not have to make rows at each key
// press.
constexpr std::size_t kRowsAheadOfFocus = 8;
constexpr std::size_t kRowsPerGroup = 16;

const LocationTexts& textsOf(const Gtk::Widget& widget) { return locationTexts.pick(kitAppL(widget)); }

// Both the animations and the zero checks below work in whole milliseconds; a zero means the
// change is made at once, without an animation.
std::chrono::milliseconds motionMs(const Gtk::Widget& widget, std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(widget, d));
}

std::string flagOf(const std::string& name) { return splitLeadingFlag(name).flag.value_or("🌐"); }
std::string nameWithoutFlag(const std::string& name) { return splitLeadingFlag(name).rest; }

// For a widget outside a window get_toplevel() returns the topmost parent or the widget itself,
// not null, so the result has to be asked whether it really is a toplevel.
bool inWindow(Gtk::Widget& widget) {
  auto* top = widget.get_toplevel();
  return top != nullptr && top->get_is_toplevel();
}

// Ellipsizing lets the label shrink below its text, so a long location name is cut and does not
// widen the row.
void oneLine(Gtk::Label& label) {
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_single_line_mode(true);
  label.set_xalign(0);
}

// A failed or unusable selection is logged; the list stays as it was.
async::Future<void> selectThrough(state::ProviderContainer& container, std::string name) {
  // The name is a by-value parameter because the coroutine outlives the click that started it; a
  // reference could dangle after the first suspension. The container is held by reference and has
  // to outlive the selection.
  try {
    auto select = container.read(homeSelectLocationProvider);
    auto selecting = select(name, ConnectSource::user);
    co_await selecting;
  } catch (const std::exception& error) {
    appLogWrite("vpn", "selecting location \"" + name + "\" failed: " + error.what(), AppLogLevel::warning);
  }
}

// The section that scrollToLocations moves to: the newest one still alive.
struct SectionRecord {
  // A plain pointer that must not be followed before alive has been checked.
  Gtk::Widget* section = nullptr;
  async::AliveHandle alive;
};
// A newer section overwrites the record, and the destructor of an older one leaves it alone unless
// it is still the one recorded.
SectionRecord& sectionRecord() {
  static SectionRecord record;
  return record;
}

// The scroll that is running, so that a second tap replaces it.
std::unique_ptr<anim::AnimationController>& scrollAnimation() {
  static std::unique_ptr<anim::AnimationController> running;
  return running;
}

}  // namespace

// ---------------------------------------------------------------- scrollToLocations

void scrollToLocations() {
  auto& record = sectionRecord();
  // An unmapped section has no current place to scroll to, so the tap does nothing.
  if (record.section == nullptr || !record.alive || !record.section->get_mapped()) return;
  Gtk::Widget* section = record.section;
  Gtk::ScrolledWindow* scroller = nullptr;
  // The nearest scrolled window above the section is the one moved; outer ones stay where they
  // are.
  for (Gtk::Widget* w = section->get_parent(); w != nullptr; w = w->get_parent()) {
    if ((scroller = dynamic_cast<Gtk::ScrolledWindow*>(w)) != nullptr) break;
  }
  if (scroller == nullptr || scroller->get_child() == nullptr) return;
  auto adjustment = scroller->get_vadjustment();
  int x = 0, y = 0;
  // The section's top in the view, plus how far the view is scrolled: its place in the content.
  if (!section->translate_coordinates(*scroller, 0, 0, x, y)) return;
  y += static_cast<int>(std::lround(adjustment->get_value()));
  // The section's top is put 5 % of a page below the view's top, within the range the view can
  // scroll. With y 1000, a page of 600 and an upper of 2000 the target is 970; with an upper of
  // 1500 it is limited to 900. The inner max keeps the bounds in order when the content is shorter
  // than the page, as clamp requires.
  const double page = adjustment->get_page_size();
  const double target =
      std::clamp(y - 0.05 * page, adjustment->get_lower(), std::max(adjustment->get_lower(), adjustment->get_upper() - page));
  const double from = adjustment->get_value();
  auto& running = scrollAnimation();
  // Replacing the controller ends the scroll in progress before the new one starts from the
  // current value, so the two do not pull against each other. This happens before the jump below
  // as well.
  running = std::make_unique<anim::AnimationController>(*scroller, anim::AnimationController::Options{});
  const auto duration = motionMs(*scroller, 350ms);
  if (duration.count() == 0) {
    adjustment->set_value(target);
    return;
  }
  // The handler holds the plain pointer: the controller owns the connection, and a shared owner
  // inside its own handler would keep it alive for good.
  auto* controller = running.get();
  controller->signalValueChanged().connect([controller, adjustment, from, target] {
    adjustment->set_value(from + (target - from) * controller->value());
  });
  controller->animateTo(1.0, duration, anim::curves::easeOutCubic);
}

// ---------------------------------------------------------------- LatencyFigure

LatencyFigure::LatencyFigure(std::int64_t latencyMs)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      latency_(latencyMs),
      figure_(Gtk::manage(new MonoFigure(std::to_string(latencyMs), MonoFigureStyle{.colour = latencyColour(latencyMs),
                                                                                      .size = 12.5,
                                                                                      .weight = 600,
                                                                                      .letterSpacing = -0.02}))),
      unit_(" ms", PaletteTextStyle{.size = 10, .colour = &AppPalette::textMuted}) {
  // Figure and unit differ in size, so they are lined up on their baseline and not by their
  // centres.
  unit_.set_valign(Gtk::ALIGN_BASELINE);
  figure_->set_valign(Gtk::ALIGN_BASELINE);
  pack_start(*figure_, Gtk::PACK_SHRINK);
  pack_start(unit_, Gtk::PACK_SHRINK);
  set_valign(Gtk::ALIGN_CENTER);
  // The unit is the language's, known once the figure is placed in a scope.
  languageWatch_ =
      signal_hierarchy_changed().connect([this](Gtk::Widget*) { unit_.setText(std::string(textsOf(*this).ms)); });
  // The first show_all makes the children visible; what the row or pill hides, it hides
  // afterwards.
  show_all();
}

// The colour depends on the value, 99 and 100 differ in it, so the figure is made anew together
// with its style. An equal value returns early and keeps the widget.
void LatencyFigure::setLatency(std::int64_t latencyMs) {
  if (latencyMs == latency_) return;
  latency_ = latencyMs;
  // The unit is taken out too and packed again after the new figure, otherwise the new figure
  // would land to its right. The old figure is managed, so leaving the box frees it; the unit is a
  // member and survives.
  remove(*figure_);
  remove(unit_);
  figure_ = Gtk::manage(new MonoFigure(std::to_string(latencyMs), MonoFigureStyle{.colour = latencyColour(latencyMs),
                                                                                 .size = 12.5,
                                                                                 .weight = 600,
                                                                                 .letterSpacing = -0.02}));
  figure_->set_valign(Gtk::ALIGN_BASELINE);
  pack_start(*figure_, Gtk::PACK_SHRINK);
  pack_start(unit_, Gtk::PACK_SHRINK);
  show_all();
}

// ---------------------------------------------------------------- LatencyWithAge

LatencyWithAge::LatencyWithAge(std::int64_t latencyMs, std::optional<async::WallTime> measuredAt)
    : figure_(latencyMs), measuredAt_(measuredAt) {
  // Without a window of its own the event box lets the row's background show through.
  set_visible_window(false);
  add(figure_);
  set_has_tooltip(true);
  // Worked out as the tooltip comes up, so the age is the age at that moment.
  signal_query_tooltip().connect([this](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    const auto text = tooltipNow();
    if (!text) return false;
    tooltip->set_text(*text);
    return true;
  });
  show_all();
}

// The tooltip needs no update here, as it is put together from these two values when it is asked
// for.
void LatencyWithAge::set(std::int64_t latencyMs, std::optional<async::WallTime> measuredAt) {
  figure_.setLatency(latencyMs);
  measuredAt_ = measuredAt;
}

// None without a measurement time or when the time gives no age text. Otherwise the pieces are
// joined around the values, as in "Entry latency: 40 ms · measured " followed by the age.
std::optional<std::string> LatencyWithAge::tooltipNow() const {
  if (!measuredAt_) return std::nullopt;
  const AppL& texts = kitAppL(*this);
  const auto age = relativeTimeText(texts, *measuredAt_);
  if (!age) return std::nullopt;
  const auto& t = locationTexts.pick(texts);
  return std::string(t.latencyBefore) + std::to_string(figure_.latency()) + std::string(t.latencyMiddle) + *age;
}

// ---------------------------------------------------------------- PingCell, PingBadge

namespace {

// The text is looked up through the owner, because the new spinner has no parent yet and so no
// text table. The widget is not managed; the caller takes ownership.
Gtk::Widget* measuringSpinner(const Gtk::Widget& owner) {
  auto* spinner = new Spinner(10, 1.5, PaletteColour(&AppPalette::textMuted));
  spinner->set_tooltip_text(std::string(textsOf(owner).measuring));
  spinner->set_valign(Gtk::ALIGN_CENTER);
  return spinner;
}

// Not managed either: the caller puts it into its unique_ptr.
Gtk::Widget* dashFigure() {
  return new MonoFigure("—", MonoFigureStyle{.colour = &AppPalette::textFaint, .size = 12.5, .weight = 600});
}

}  // namespace

PingCell::PingCell() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_margin_start(8);
  set_valign(Gtk::ALIGN_CENTER);
  // An empty display equals the initial one, so this just hides the cell.
  show({}, std::nullopt);
}

// Swaps the one child for the kind to be shown. part_ owns that child, and latency_ points into it
// while the kind is latency and is null otherwise.
void PingCell::show(const PingDisplay& display, std::optional<async::WallTime> measuredAt) {
  set_visible(display.kind != Kind::hidden);  // also after a show_all of the row
  // A latency goes on even when its figure is unchanged, since a new measurement can bring the
  // same number with a later time.
  if (display == display_ && display.kind != Kind::latency) return;
  // From one latency to the next the widget is kept and updated, so a tooltip that is open or a
  // pointer resting on it is not disturbed by a new child.
  if (display.kind == Kind::latency && display_.kind == Kind::latency && latency_ != nullptr) {
    latency_->set(display.latencyMs, measuredAt);
    display_ = display;
    return;
  }
  display_ = display;
  // The child leaves the box before its owner deletes it, and latency_ is cleared with it, so it
  // cannot point at a deleted widget.
  if (part_) remove(*part_);
  part_.reset();
  latency_ = nullptr;
  const auto& t = textsOf(*this);
  switch (display.kind) {
    case Kind::hidden:
      set_visible(false);
      return;
    case Kind::notMeasured:
      part_.reset(dashFigure());
      part_->set_tooltip_text(std::string(t.notMeasuredTip));
      break;
    case Kind::failed:
      part_ = std::make_unique<IconGlyph>("signal_cellular_connected_no_internet_0_bar", 16,
                                          PaletteColour(&AppPalette::danger).withOpacity(0.7));
      part_->set_tooltip_text(std::string(display.failedPastTunnel ? t.tunnelFailedTip : t.unavailableTip));
      break;
    case Kind::latency: {
      auto latency = std::make_unique<LatencyWithAge>(display.latencyMs, measuredAt);
      // Taken before the move, while the type is still known; part_ holds it as a plain widget.
      latency_ = latency.get();
      part_ = std::move(latency);
      break;
    }
    case Kind::measuring:
      part_.reset(measuringSpinner(*this));
      break;
  }
  pack_start(*part_, Gtk::PACK_SHRINK);
  part_->show_all();
  set_visible(true);
}

// Gives the text for the state shown now: the latency's is worked out at the call, the other kinds
// have theirs set on the child.
std::string PingCell::tooltip() const {
  if (latency_ != nullptr) return latency_->tooltipNow().value_or("");
  if (!part_) return "";
  return part_->get_tooltip_text();
}

// The smaller sibling of PingCell for the pill. It shows a latency without its age, so an equal
// display can return early for latencies too.
PingBadge::PingBadge() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  pill_.setLook({.fill = PaletteColour(&AppPalette::surfaceHigh), .radius = 999});
  pill_.setInsets(7, 2);
  pill_.set_valign(Gtk::ALIGN_CENTER);
  set_margin_start(8);
  pack_start(pill_, Gtk::PACK_SHRINK);
  show({});
}

void PingBadge::show(const PingDisplay& display) {
  set_visible(display.kind != Kind::hidden);  // also after a show_all of the pill
  if (display == display_) return;
  display_ = display;
  // The pill holds a single child, which has to be taken out before the next add.
  if (part_) pill_.remove();
  part_.reset();
  switch (display.kind) {
    case Kind::hidden:
      set_visible(false);
      return;
    case Kind::notMeasured:
      part_.reset(dashFigure());
      break;
    case Kind::failed:
      part_ = std::make_unique<IconGlyph>("signal_cellular_connected_no_internet_0_bar", 15,
                                          PaletteColour(&AppPalette::danger).withOpacity(0.7));
      break;
    case Kind::latency:
      part_ = std::make_unique<LatencyFigure>(display.latencyMs);
      break;
    case Kind::measuring:
      part_.reset(measuringSpinner(*this));
      break;
  }
  pill_.add(*part_);
  pill_.show_all();
  set_visible(true);
}

// ---------------------------------------------------------------- LookGlide

LookGlide::LookGlide(TintedSurface& surface, double radius) : surface_(surface), radius_(radius) {}
LookGlide::~LookGlide() = default;

// Mixes the target's tint into the palette's surface instead of using a translucent fill: an
// opacity of 0 gives the surface itself, 0.10 moves a tenth of the way to the tint. The palette
// used is remembered for restyle().
std::pair<Argb, Argb> LookGlide::resolve(const Target& t) {
  const AppPalette& p = paletteOf(surface_);
  palette_ = p;
  return {lerpArgb(p.surface, p.*t.fill, t.fillOpacity), scaleAlpha(p.*t.border, t.borderOpacity)};
}

// Records what is on the screen, which is where the next glide starts from.
void LookGlide::apply(Argb fill, Argb border) {
  fill_ = fill;
  border_ = border;
  surface_.setLook({.fill = PaletteColour(fill), .outline = PaletteColour(border), .radius = radius_});
}

// Moves to a look, at once the first time, without animation or with a zero duration, and
// otherwise over 200 ms. The target is kept as palette roles and not as colours, so restyle() can
// work it out again for another palette.
void LookGlide::moveTo(Target target, bool animate) {
  const bool first = !target_;
  // Callers repeat the current target on style updates; returning here keeps a glide in progress
  // running.
  if (!first && *target_ == target) return;
  target_ = target;
  const auto [fill, border] = resolve(target);
  const auto duration = motionMs(surface_, 200ms);
  if (first || !animate || duration.count() == 0) {
    glide_.reset();
    apply(fill, border);
    return;
  }
  // Starting from the colours now shown, and not from the old target, avoids a jump when a glide
  // is interrupted halfway.
  fromFill_ = fill_;
  fromBorder_ = border_;
  glide_ = std::make_unique<anim::AnimationController>(surface_, anim::AnimationController::Options{});
  auto* controller = glide_.get();
  // The handler uses this and the controller by plain pointer; glide_ owns the controller, so both
  // are there as long as it runs.
  controller->signalValueChanged().connect([this, controller, fill, border] {
    const double v = controller->value();
    apply(lerpArgb(fromFill_, fill, v), lerpArgb(fromBorder_, border, v));
  });
  controller->animateTo(1.0, duration, anim::curves::linear);
}

// Needed next to moveTo(), which ignores an unchanged target and would leave the old palette's
// colours in place. With the same palette nothing happens, so an ordinary style update does not
// cut a glide short.
void LookGlide::restyle() {
  if (!target_ || palette_ == paletteOf(surface_)) return;
  glide_.reset();
  const auto [fill, border] = resolve(*target_);
  apply(fill, border);
}

// ---------------------------------------------------------------- LocationRow

LocationRow::LocationRow(state::ProviderContainer& container, LocationEntry entry, bool selected)
    : container_(container),
      entry_(std::move(entry)),
      selected_(selected),
      usable_(isConnectableLocation(entry_)),
      flag_(flagOf(entry_.name), 28),
      name_(nameWithoutFlag(entry_.name), PaletteTextStyle{.size = 13.5, .weight = 600}),
      line_("", PaletteTextStyle{.size = 11.5, .weight = 500}) {
  clearButtonChrome(*this);
  set_relief(Gtk::RELIEF_NONE);
  surface_.setInsets(12, 10);
  oneLine(name_);
  oneLine(line_);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(name_, Gtk::PACK_SHRINK);
  texts_.pack_start(line_, Gtk::PACK_SHRINK);
  flag_.set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(flag_, Gtk::PACK_SHRINK);
  content_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  check_.setLook({.fill = PaletteColour(&AppPalette::inverseFill), .radius = 11});
  check_.set_size_request(22, 22);
  check_.set_valign(Gtk::ALIGN_CENTER);
  checkIcon_.set_halign(Gtk::ALIGN_CENTER);
  check_.add(checkIcon_);
  check_.set_margin_start(8);
  // An unusable row has no place for a ping at all; showPing() skips it as well.
  if (usable_) content_.pack_start(ping_, Gtk::PACK_SHRINK);
  content_.pack_start(check_, Gtk::PACK_SHRINK);
  surface_.add(content_);
  add(surface_);
  show_all();
  // After show_all, which would otherwise have revealed the check mark of an unselected row.
  check_.set_visible(selected_);
  ping_.set_visible(false);
}

// Released before the members go, so that state_ no longer counts as mounted while the widgets are
// taken apart.
LocationRow::~LocationRow() { state_.release(); }

// A selected row gets a tenth of the inverse colour over the surface and a border at 40 %; the
// others show the bare surface and the full border.
LookGlide::Target LocationRow::lookTarget() const {
  if (selected_) return {&AppPalette::inverseFill, 0.10, &AppPalette::inverseFill, 0.40};
  return {&AppPalette::surface, 0.0, &AppPalette::border, 1.0};
}

// The order counts: restyle() first brings the current target to the new palette, and applyTexts()
// then asks for the same target, which is a no-op unless none was set yet.
void LocationRow::on_style_updated() {
  Gtk::Button::on_style_updated();
  glide_.restyle();
  applyTexts();
}

// Has to run with the row inside the window's tree, because the texts are found through its
// parents. The connection label is shown for usable rows; others get the short reason, with the
// full sentence as tooltip.
void LocationRow::applyTexts() {
  const AppL& texts = kitAppL(*this);
  if (usable_) {
    line_.setText(connectionLabel(entry_));
    line_.setStyle(PaletteTextStyle{.size = 11.5, .weight = 500, .letterSpacing = 0.2, .colour = &AppPalette::textMuted});
  } else {
    line_.setText(unusableLocationLine(texts, entry_));
    line_.setStyle(PaletteTextStyle{.size = 11.5, .weight = 500, .colour = &AppPalette::warning});
    set_tooltip_text(unusableLocationText(texts, entry_));
  }
  set_opacity(usable_ ? 1.0 : 0.45);
  glide_.moveTo(lookTarget(), false);
}

// Only a real change animates, so a repeated rebuild of the section does not restart the glide.
void LocationRow::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  check_.set_visible(selected_);
  glide_.moveTo(lookTarget(), true);
}

void LocationRow::showPing(const PingDisplay& display, std::optional<async::WallTime> measuredAt) {
  if (usable_) ping_.show(display, measuredAt);
}

// A usable row starts the selection and leaves its own look alone; the look changes when the list
// calls setSelected(). An unusable row stays clickable in order to explain itself in a toast for
// four seconds.
void LocationRow::on_clicked() {
  if (usable_) {
    tapHaptic();
    lastSelect_ = selectThrough(container_, entry_.name);
    return;
  }
  pressHaptic();
  // A toast needs the window the row is in, so nothing is shown for a row that is gone or hidden.
  if (!state_.mounted() || !get_mapped()) return;
  if (auto toasts = maybeToastsOf(*this)) {
    showToast(*toasts, unusableLocationText(kitAppL(*this), entry_),
              ToastOptions{.duration = 4000ms, .tone = QuToastTone::neutral});
  }
}

// ---------------------------------------------------------------- LocationList

LocationList::LocationList(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      empty_("", PaletteTextStyle{.size = 13.5, .colour = &AppPalette::textMuted}) {
  empty_.set_halign(Gtk::ALIGN_CENTER);
  empty_.set_margin_top(16);
  empty_.set_margin_bottom(16);
  pack_start(empty_, Gtk::PACK_SHRINK);
  // Packed from the end, the spacer stays below the groups that are packed from the start later
  // on.
  column_.pack_end(spacer_, Gtk::PACK_SHRINK);
  pack_start(column_, Gtk::PACK_SHRINK);
  show_all();
  empty_.set_visible(false);
  spacer_.set_visible(false);
}

// The adjustment belongs to the scrolled window and can outlive the list, and its handlers and the
// tick callback use this, so they are cut off first.
LocationList::~LocationList() {
  viewMoved_.disconnect();
  viewResized_.disconnect();
  if (tick_ != 0) remove_tick_callback(tick_);
}

// Searches the rows made so far; a location further down the list gives null until its row exists.
LocationRow* LocationList::rowNamed(const std::string& name) const {
  for (auto* row : rows_) {
    if (row->entry().name == name) return row;
  }
  return nullptr;
}

bool LocationList::on_focus(Gtk::DirectionType direction) {
  // The keyboard walks the list's order row by row, made or not: GTK's own walk goes by the
  // rows' places and does not reach rows packed while the focus is in the list.
  const bool forward = direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN;
  const bool backward = direction == Gtk::DIR_TAB_BACKWARD || direction == Gtk::DIR_UP;
  // Left and right are not part of the walk and keep GTK's own handling.
  if (!forward && !backward) return Gtk::Box::on_focus(direction);
  if (rows_.empty() || !column_.get_visible()) return false;
  const auto at = std::find_if(rows_.begin(), rows_.end(), [](LocationRow* row) { return row->is_focus(); });
  if (at == rows_.end()) {
    // Coming in: from above to the first row, from below to the last.
    if (backward) makeRows(order_.size());
    (forward ? rows_.front() : rows_.back())->grab_focus();
    return true;
  }
  const auto index = static_cast<std::size_t>(at - rows_.begin());
  if (forward) {
    // False at either end tells GTK to carry the focus out of the list. The end is measured by
    // order_, not by the rows made.
    if (index + 1 >= order_.size()) return false;
    // Counts the row about to take the focus and eight beyond it. From index 7 this asks for 17
    // rows, so index 8 exists by the time it is focused; makeRows() caps the number at the list's
    // length.
    makeRows(index + 2 + kRowsAheadOfFocus);
    rows_[index + 1]->grab_focus();
    return true;
  }
  if (index == 0) return false;
  rows_[index - 1]->grab_focus();
  return true;
}

// The scrolled window is looked up on each mapping, as the list may have been moved in the
// meantime. The handlers then ask for more rows when the view scrolls or its size or content
// changes.
void LocationList::on_map() {
  Gtk::Box::on_map();
  scroller_ = nullptr;
  for (Gtk::Widget* w = get_parent(); w != nullptr && scroller_ == nullptr; w = w->get_parent()) {
    scroller_ = dynamic_cast<Gtk::ScrolledWindow*>(w);
  }
  // A disconnect first keeps a repeated mapping from leaving two sets of handlers.
  viewMoved_.disconnect();
  viewResized_.disconnect();
  if (scroller_ != nullptr) {
    auto adjustment = scroller_->get_vadjustment();
    viewMoved_ = adjustment->signal_value_changed().connect([this] { wantRows(); });
    viewResized_ = adjustment->signal_changed().connect([this] { wantRows(); });
    wantRows();
  } else {
    makeRows(order_.size());
  }
}

// Stops the making of rows while the list is hidden. The rows made are kept, and on_map() takes up
// from there.
void LocationList::on_unmap() {
  viewMoved_.disconnect();
  viewResized_.disconnect();
  scroller_ = nullptr;
  if (tick_ != 0) remove_tick_callback(tick_);
  // Zero means no callback is pending; with an old id left in it wantRows() would not start again.
  tick_ = 0;
  Gtk::Box::on_unmap();
}

// Works out how many rows, counted from the top, should exist now and how many soon after. Neither
// number falls below the rows already made or exceeds the list's length.
LocationList::Wanted LocationList::rowsWanted() {
  // Outside a scrolled window the whole list is in sight.
  if (scroller_ == nullptr) return {order_.size(), order_.size()};
  // Eight at first, or fewer for a shorter list; later the number already made, so scrolling back
  // up does not remove rows.
  const std::size_t first = std::min(order_.size(), std::max(rows_.size(), kFirstRows));
  if (rows_.empty()) return {first, first};
  const int rowHeight = rows_.front()->get_allocated_height();
  int x = 0, top = 0;
  // Not laid out yet: the first rows now, the rest once the list has its place.
  if (rowHeight <= 1 || !column_.translate_coordinates(*scroller_, 0, 0, x, top)) return {first, first};
  // top is the list's start relative to the view and turns negative once it has scrolled past.
  // With a page of 800, top 300 and a pitch of 56, (800 - 300) / 56 rounds up to 9 rows in sight,
  // and the page ahead takes (1600 - 300) / 56, so 24. Scrolled on to top -700, the first number
  // is 27.
  const double page = scroller_->get_vadjustment()->get_page_size();
  const double pitch = rowHeight + column_.get_spacing();
  const auto upTo = [&](double bottom) {
    // A list that begins below this edge needs no more than the rows it has. The check also keeps
    // a negative number out of the unsigned cast.
    if (bottom <= top) return first;
    return std::min(order_.size(), std::max(first, static_cast<std::size_t>(std::ceil((bottom - top) / pitch))));
  };
  return {upTo(page), upTo(2 * page)};
}

// Scrolling can call this many times within a frame, so it does no more than start one callback
// for the next frame. It stays out while a callback is pending, when the rows are complete, or
// while the list is not mapped.
void LocationList::wantRows() {
  if (tick_ != 0 || rows_.size() >= order_.size() || !get_mapped()) return;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return onTick(); });
}

bool LocationList::onTick() {
  // The rows in sight are made at once; those of the page ahead one group a frame: every change
  // of the rows costs the view a layout and a redraw, so they come in few changes, none too big.
  const Wanted wanted = rowsWanted();
  makeRows(wanted.inSight);
  // Fills up to the next multiple of 16: 9 rows become 16, and 16 become 32.
  if (rows_.size() < wanted.ahead) makeRows((rows_.size() / kRowsPerGroup + 1) * kRowsPerGroup);
  // True keeps the callback for another frame, where the sizes are measured again.
  if (rows_.size() < wanted.ahead) return true;
  // Returning false removes the callback, so the id is cleared first; a later remove with it would
  // name a callback that is gone.
  tick_ = 0;
  return false;
}

void LocationList::showPingOf(LocationRow& row) {
  const auto found = readings_.find(row.entry().name);
  const LocationReading* reading = found == readings_.end() ? nullptr : found->second.get();
  row.showPing(pingDisplayOf(reading, measuring_.contains(row.entry().name)), reading ? reading->measuredAt : std::nullopt);
}

// Adds rows until count are made; it does not remove any. rows_ is thus a prefix of order_, with
// rows_[i] showing order_[i], which on_focus() and the size calculations rely on. order_,
// shownSelected_, readings_ and measuring_ have to be up to date before the call.
void LocationList::makeRows(std::size_t count) {
  count = std::min(count, order_.size());
  if (rows_.size() >= count) return;
  while (rows_.size() < count) {
    const LocationEntry& entry = order_[rows_.size()];
    auto* row = Gtk::manage(new LocationRow(container_, entry, shownSelected_ == entry.name));
    // Rows 0, 16, 32 and so on open a new group. The group takes the column's spacing, so the gap
    // is the same within a group and between two.
    if (rows_.size() % kRowsPerGroup == 0) {
      groups_.push_back(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, column_.get_spacing())));
      column_.pack_start(*groups_.back(), Gtk::PACK_SHRINK);
      groups_.back()->show();
    }
    // Packing comes before the texts and the ping, as both look up their texts through the row's
    // parents.
    groups_.back()->pack_start(*row, Gtk::PACK_SHRINK);
    row->applyTexts();  // now under the window's text table
    showPingOf(*row);
    rows_.push_back(row);
  }
  fitSpacer();
}

// Gives the rows not yet made their expected height, so the scroll bar has about the length of the
// full list and does not jump as rows come in.
void LocationList::fitSpacer() {
  const std::size_t left = order_.size() - rows_.size();
  spacer_.set_visible(left > 0 && !rows_.empty());
  if (left == 0 || rows_.empty()) return;
  int minimum = 0, natural = 0;
  rows_.front()->get_preferred_height(minimum, natural);
  // Before the first layout the allocated height is a placeholder, so the larger of it and the
  // natural height is used.
  const int rowHeight = std::max(rows_.front()->get_allocated_height(), natural);
  const int spacing = column_.get_spacing();
  // Ten rows missing at a height of 50 and a spacing of 6 give 10 * 56 - 6 = 554; the gap above
  // the spacer is added by the column itself.
  spacer_.set_size_request(-1, static_cast<int>(left) * (rowHeight + spacing) - spacing);
}

// Makes the rows anew when the entries, the failed names or the revision change, and otherwise
// updates those there are. Most rebuilds bring new pings or another selection, and for these the
// widgets and the keyboard's focus stay in place.
void LocationList::show(const std::vector<LocationEntry>& entries, const std::optional<std::string>& selected,
                        const ReadingsMap& readings, const std::set<std::string>& measuring, int vouchRevision) {
  empty_.setText(std::string(textsOf(*this).noLocations));
  empty_.set_visible(entries.empty());
  column_.set_visible(!entries.empty());
  auto failed = definitelyFailedNames(readings);
  // Only the names of this list count, so a reading of another list does not reorder it.
  std::erase_if(failed, [&](const std::string& name) {
    return std::none_of(entries.begin(), entries.end(), [&](const LocationEntry& e) { return e.name == name; });
  });
  // Set ahead of both branches, since making rows and updating them read the pings from here.
  readings_ = readings;
  measuring_ = measuring;
  if (entries != shownEntries_ || failed != shownFailed_ || vouchRevision != shownRevision_) {
    // groups_ and rows_ hold plain pointers, so both are cleared right after the widgets are gone
    // and before something can look a row up.
    for (auto* group : groups_) delete group;  // a deleted widget leaves its container, with its rows
    groups_.clear();
    rows_.clear();
    order_ = listOrder(entries, failed);
    shownEntries_ = entries;
    shownFailed_ = std::move(failed);
    shownRevision_ = vouchRevision;
    // Stored before makeRows(), which marks the selected row by comparing with it.
    shownSelected_ = selected;
    // Without a scrolled window to report movement, a mapped list has to be complete at once. An
    // unmapped one starts with eight, and on_map() asks for the rest.
    makeRows(scroller_ != nullptr || !get_mapped() ? kFirstRows : order_.size());
    // For an empty list makeRows() returns early, so the spacer of the previous list is hidden
    // here.
    fitSpacer();
    wantRows();
    return;
  }
  if (selected != shownSelected_) {
    for (auto* row : rows_) row->setSelected(selected == row->entry().name);
  }
  shownSelected_ = selected;
  // Runs over the rows made; those still to come read readings_ and measuring_ as they are made.
  for (auto* row : rows_) showPingOf(*row);
}

// ---------------------------------------------------------------- FastestLocationCard

FastestLocationCard::FastestLocationCard(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      hintText_("", PaletteTextStyle{.size = 11.5, .weight = 500, .colour = &AppPalette::textMuted}),
      title_("", PaletteTextStyle{.size = 13.5, .weight = 600}),
      subtitle_("", PaletteTextStyle{.size = 11.5, .weight = 500, .colour = &AppPalette::textMuted}) {
  hintText_.set_line_wrap(true);
  hintText_.set_xalign(0);
  hintIcon_.set_valign(Gtk::ALIGN_START);
  hint_.pack_start(hintIcon_, Gtk::PACK_SHRINK);
  hint_.pack_start(hintText_, Gtk::PACK_EXPAND_WIDGET);
  hint_.set_margin_start(4);
  hint_.set_margin_end(4);
  hint_.set_margin_bottom(2);

  clearButtonChrome(button_);
  button_.set_relief(Gtk::RELIEF_NONE);
  surface_.setInsets(12, 10);
  oneLine(title_);
  oneLine(subtitle_);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  bolt_.set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(bolt_, Gtk::PACK_SHRINK);
  content_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(selectedIcon_, Gtk::PACK_SHRINK);
  content_.pack_start(forwardIcon_, Gtk::PACK_SHRINK);
  surface_.add(content_);
  button_.add(surface_);
  button_.signal_clicked().connect([this] { onTap(); });

  pack_start(hint_, Gtk::PACK_SHRINK);
  pack_start(button_, Gtk::PACK_SHRINK);
  show_all();
  // Hides the parts again after show_all, so the card takes no space until it has something to
  // show.
  show(FastestCardChoice{});
}

// The mixed fill is a fixed colour worked out from the palette, so it has to be set again when the
// style changes.
void FastestLocationCard::on_style_updated() {
  Gtk::Box::on_style_updated();
  const AppPalette& p = paletteOf(*this);
  surface_.setLook({.fill = PaletteColour(lerpArgb(p.surface, p.inverseFill, 0.06)),
                    .outline = PaletteColour(&AppPalette::inverseFill).withOpacity(0.3),
                    .radius = 14});
}

// Shows the hint, the button or neither, according to the choice. The choice is kept because
// onTap() works from it, and the tap thus selects the name that was on the card.
void FastestLocationCard::show(const FastestCardChoice& choice) {
  choice_ = choice;
  const auto& t = textsOf(*this);
  hint_.set_visible(choice.kind == FastestCardChoice::Kind::disconnectHint);
  hintText_.setText(std::string(t.pingWhileOff));
  button_.set_visible(choice.kind == FastestCardChoice::Kind::card);
  set_visible(choice.kind != FastestCardChoice::Kind::nothing);
  if (choice.kind != FastestCardChoice::Kind::card) return;
  title_.setText(std::string(t.fastestLocation));
  std::string line = flagOf(choice.name) + " " + nameWithoutFlag(choice.name);
  // While the location is measured again the line has no figure and consists of the flag and the
  // name.
  if (choice.ping.kind == Kind::latency) line += " · " + std::to_string(choice.ping.latencyMs) + std::string(t.ms);
  subtitle_.setText(line);
  selectedIcon_.set_visible(choice.selected);
  forwardIcon_.set_visible(!choice.selected);
}

// A tap on the location already selected does nothing, matching the icon that replaces the arrow.
void FastestLocationCard::onTap() {
  if (choice_.kind != FastestCardChoice::Kind::card || choice_.selected) return;
  tapHaptic();
  lastSelect_ = selectThrough(container_, choice_.name);
}

// ---------------------------------------------------------------- LocationsSection

LocationsSection::LocationsSection(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      title_("", PaletteTextStyle{.size = 16, .weight = 600}),
      measure_(Gtk::manage(new RoundIconButton("network_ping", "", [this] {
        container_.read(locationReadingsProvider.notifier())->startManualSweep();
      }))),
      refreshButton_(Gtk::manage(new RoundIconButton("refresh", "", [this] { runRefresh(); }))),
      fastest_(container),
      list_(container),
      fetchError_() {
  // The newest section becomes the target of scrollToLocations(), together with the handle that
  // tells whether it still exists.
  sectionRecord() = SectionRecord{this, state_.aliveHandle()};
  for (auto* button : {measure_, refreshButton_}) {
    auto style = button->icon().textStyle();
    style.colour = &AppPalette::textSecondary;
    button->icon().setStyle(style);
    button->set_valign(Gtk::ALIGN_CENTER);
  }
  oneLine(title_);
  headerTexts_.pack_start(title_, Gtk::PACK_SHRINK);
  headerTexts_.pack_start(freshness_, Gtk::PACK_SHRINK);
  headerTexts_.set_valign(Gtk::ALIGN_CENTER);
  header_.pack_start(headerTexts_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(*measure_, Gtk::PACK_SHRINK);
  header_.pack_start(*refreshButton_, Gtk::PACK_SHRINK);
  header_.set_margin_start(4);
  header_.set_margin_end(4);
  header_.set_margin_bottom(6);
  fastest_.set_margin_bottom(6);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_margin_top(24);
  loading_.set_margin_bottom(24);
  loading_.pack_start(spinner_, Gtk::PACK_SHRINK);

  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(fastest_, Gtk::PACK_SHRINK);
  pack_start(notice_, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_SHRINK);
  pack_start(fetchError_, Gtk::PACK_SHRINK);
  pack_start(loading_, Gtk::PACK_SHRINK);
  show_all();

  refresh_->onChange = state_.guard([this] { rebuild(); });
  // The listeners share one handler that ignores the values passed and reads everything again, so
  // the parts drawn together come from the same state.
  auto changed = [this](const auto*, const auto&) { rebuild(); };
  state_.own(container_.listen(activeLocationListProvider, changed));
  state_.own(container_.listen(routingProfileProvider, changed));
  state_.own(container_.listen(currentSubscriptionProvider, changed));
  state_.own(container_.listen(measuringLocationsProvider, changed));
  state_.own(container_.listen(locationReadingsProvider, changed));
  state_.own(container_.listen(homeVpnStatusProvider, changed));
  state_.own(container_.listen(vouchRevisionProvider, changed));
  // Texts follow the table of the window the section lands in.
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); }));
  rebuild();
}

// The callback into this section is taken out first, then the record and the scroll that lead to
// it, and the subscriptions go with state_ before the child widgets are destroyed.
LocationsSection::~LocationsSection() {
  refresh_->onChange = nullptr;
  // If a newer section has taken the record over, that record and its scroll are not this one's to
  // clear.
  if (sectionRecord().section == this) {
    sectionRecord() = SectionRecord{};
    scrollAnimation().reset();
  }
  state_.release();
}

// Serves the header's button and the retry actions of the notice and the error. Without a
// subscription, or with a refresh already under way, it does nothing, so repeated taps do not
// stack up.
void LocationsSection::runRefresh() {
  const auto current = container_.read(currentSubscriptionProvider);
  if (!current || refresh_->refreshing()) return;
  lastRefresh_ = refreshLocationsAndSweep(refresh_, container_, *current);
  lastRefresh_->detach();
}

// Reads the state once and brings the parts in line with it. It may run many times in a row;
// starting a reconcile is the one step here that changes stored state.
void LocationsSection::rebuild() {
  // The feed's parts take their texts from the window's table: nothing to show before that.
  if (!inWindow(*this)) return;
  const auto& t = textsOf(*this);
  const auto list = container_.read(activeLocationListProvider);
  const auto current = container_.read(currentSubscriptionProvider);
  const auto selected = container_.read(routingProfileProvider).selectedServer;
  const auto& measuring = container_.read(measuringLocationsProvider);
  ReadingsMapPtr readingsPtr = container_.read(locationReadingsProvider);
  // A null map stands for no readings yet. readingsPtr holds the map for the whole function, so
  // the reference below stays valid.
  if (!readingsPtr) readingsPtr = emptyReadings();
  const ReadingsMap& readings = *readingsPtr;
  const auto phase = container_.read(homeVpnStatusProvider).status;
  const int revision = container_.read(vouchRevisionProvider);

  const std::vector<LocationEntry>* entries = list.hasValue() ? &list.value().entries : nullptr;
  // An empty list is not counted as placeholders, though all_of alone would say so; it goes to the
  // list widget, which shows its "no locations" text.
  const bool allPlaceholders = entries && !entries->empty() &&
                               std::all_of(entries->begin(), entries->end(), [](const auto& e) { return isPanelPlaceholder(e); });
  const bool canRefresh = current.has_value() && !refresh_->refreshing();

  // The selected location follows the list shown; a rebuild while a reconcile is still writing
  // does not start another.
  if (entries && !reconciling_) {
    auto routing = container_.read(routingProfileProvider.notifier());
    const auto id = current ? std::optional<std::int64_t>(current->id) : std::nullopt;
    if (needsLocationReconcile(*routing, *entries, id)) {
      // Set before the call: the reconcile writes the routing profile, which this section listens
      // to, and so can bring about another rebuild before it has finished.
      reconciling_ = true;
      auto running = reconcileSelectedLocation(routing, *entries, id);
      // The completion may come after the section is gone. The error is noted in either case,
      // while the flag is touched only if the section still exists.
      running.onComplete([this, alive = state_.aliveHandle()](const async::Future<void>& done) {
        if (auto error = done.error()) noteDropped("home", "reconcile the selected location", error);
        if (alive) reconciling_ = false;
      });
    }
  }

  title_.setText(std::string(t.locations));
  freshness_.show(list);
  measure_->set_tooltip_text(std::string(t.measurePing));
  refreshButton_->set_tooltip_text(std::string(t.refreshSubscription));
  // Off while a sweep is running, while no list is loaded, and when there is nothing but
  // placeholders to measure.
  measure_->set_sensitive(measuring.empty() && entries && !allPlaceholders);
  refreshButton_->set_sensitive(canRefresh);

  // With a single location there is nothing to choose from, so the card stays away.
  if (entries && !allPlaceholders && entries->size() > 1) {
    fastest_.show(fastestCardChoice(*entries, readings, measuring, phase, selected));
  } else {
    fastest_.show(FastestCardChoice{});
  }

  // The four conditions exclude one another and cover every case, so exactly one of notice, list,
  // error and spinner is visible.
  notice_.set_visible(allPlaceholders);
  list_.set_visible(entries && !allPlaceholders);
  fetchError_.set_visible(!entries && list.hasError());
  loading_.set_visible(!entries && !list.hasError());
  if (allPlaceholders) {
    // Left empty when a refresh is not possible, which tells the notice that there is no action to
    // offer.
    std::function<void()> retry;
    if (canRefresh) retry = [this] { runRefresh(); };
    notice_.show(panelPlaceholderTexts(*entries), list.value().hwidNotSupported, retry, refresh_->refreshing());
  } else if (entries) {
    // Placeholders mixed in with real locations are left out of the rows. The order of the rest is
    // kept, and the list widget sorts the failed ones down.
    std::vector<LocationEntry> dialable;
    for (const auto& entry : *entries) {
      if (!isPanelPlaceholder(entry)) dialable.push_back(entry);
    }
    list_.show(dialable, selected, readings, measuring, revision);
  } else if (list.hasError()) {
    std::function<void()> retry = [] {};
    if (current) retry = [this] { runRefresh(); };
    fetchError_.show(list.error(), retry);
  }
}

// ---------------------------------------------------------------- SelectedLocationPill

SelectedLocationPill::SelectedLocationPill(std::string name, bool highlighted)
    : name_(std::move(name)),
      highlighted_(highlighted),
      flag_(flagOf(name_), 22),
      label_(nameWithoutFlag(name_), PaletteTextStyle{.size = 13.5, .weight = 600, .letterSpacing = -0.1}) {
  clearButtonChrome(*this);
  set_relief(Gtk::RELIEF_NONE);
  set_halign(Gtk::ALIGN_CENTER);
  surface_.setInsets(6, 5);
  oneLine(label_);
  flag_.set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(flag_, Gtk::PACK_SHRINK);
  content_.pack_start(label_, Gtk::PACK_SHRINK);
  content_.pack_start(badge_, Gtk::PACK_SHRINK);
  surface_.add(content_);
  add(surface_);
  show_all();
  // After show_all, so the badge starts hidden until the bar passes it a reading.
  badge_.show(PingDisplay{});
}

// Highlighting changes the border alone, to the success colour at 35 %; the fill is the surface in
// both states.
LookGlide::Target SelectedLocationPill::lookTarget() const {
  if (highlighted_) return {&AppPalette::surface, 0.0, &AppPalette::success, 0.35};
  return {&AppPalette::surface, 0.0, &AppPalette::border, 1.0};
}

void SelectedLocationPill::on_style_updated() {
  Gtk::Button::on_style_updated();
  set_tooltip_text(std::string(textsOf(*this).chooseAnother));
  glide_.restyle();
  // On the first style update this sets the initial look without a glide; later the target is
  // mostly the same and restyle() has done the work.
  glide_.moveTo(lookTarget(), false);
  // At most 300 px wide: the name gives way first.
  int minimum = 0, natural = 0;
  content_.get_preferred_width(minimum, natural);
  label_.set_max_width_chars(-1);
  if (natural + 12 > 300) {
    int labelMin = 0, labelNat = 0;
    label_.get_preferred_width(labelMin, labelNat);
    label_.set_size_request(std::max(0, labelNat - (natural + 12 - 300)), -1);
    label_.set_max_width_chars(1);
  }
}

void SelectedLocationPill::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  glide_.moveTo(lookTarget(), true);
}

void SelectedLocationPill::on_clicked() { scrollToLocations(); }

// ---------------------------------------------------------------- SelectedLocationBar

SelectedLocationBar::SelectedLocationBar(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      via_("", PaletteTextStyle{.size = 11.5, .colour = &AppPalette::textSecondary}) {
  set_margin_top(10);
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  // Lets the stack follow the size of the pill shown; otherwise a longer name fading out would
  // keep its width and height reserved.
  stack_.set_homogeneous(false);
  stack_.set_hhomogeneous(false);
  stack_.set_vhomogeneous(false);
  via_.set_halign(Gtk::ALIGN_CENTER);
  via_.set_justify(Gtk::JUSTIFY_CENTER);
  column_.pack_start(stack_, Gtk::PACK_SHRINK);
  column_.pack_start(via_, Gtk::PACK_SHRINK);
  revealer_.add(column_);
  pack_start(revealer_, Gtk::PACK_SHRINK);
  show_all();
  via_.set_visible(false);
  revealer_.set_reveal_child(false);

  auto changed = [this](const auto*, const auto&) { rebuild(); };
  state_.own(container_.listen(homeVpnStatusProvider, changed));
  state_.own(container_.listen(routingProfileProvider, changed));
  state_.own(container_.listen(activeLocationListProvider, changed));
  state_.own(container_.listen(homeBackupLegLocationProvider, changed));
  state_.own(container_.listen(locationReadingsProvider, changed));
  state_.own(container_.listen(measuringLocationsProvider, changed));
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); }));
  rebuild();
}

// The bar slides in when there is a name and out when there is none. A new name gets a new pill
// that cross-fades with the old one, while changes of state or ping go to the pill already there.
void SelectedLocationBar::rebuild() {
  if (!inWindow(*this)) return;
  const auto status = container_.read(homeVpnStatusProvider);
  const auto selected = container_.read(routingProfileProvider).selectedServer;
  const auto list = container_.read(activeLocationListProvider);
  const auto name = shownLocationName(status, selected, list.hasValue() ? &list.value().entries : nullptr);
  const bool live = isLive(status);
  const auto duration = static_cast<unsigned>(motionMs(*this, 200ms).count());
  revealer_.set_transition_duration(duration);
  stack_.set_transition_duration(duration);

  if (!name) {
    // The pill stays in place, so it is still visible while the bar slides shut, and it is used
    // again if the same name returns.
    revealer_.set_reveal_child(false);
    return;
  }
  if (pill_ == nullptr || pill_->name() != *name) {
    auto* previous = pill_;
    pill_ = Gtk::manage(new SelectedLocationPill(*name, live));
    // The old pill is still in the stack during the fade, so the serial number gives the new child
    // a name of its own even when two locations alternate quickly.
    stack_.add(*pill_, "pill-" + std::to_string(++pillSerial_));
    pill_->show();
    stack_.set_visible_child(*pill_);
    // The old pill leaves once the cross-fade is over.
    if (previous != nullptr) {
      // The timer is not tied to the bar's life, so it carries the handle and looks at nothing
      // else if the bar is gone.
      auto alive = state_.aliveHandle();
      Glib::signal_timeout().connect_once(
          [this, alive, previous] {
            if (!alive) return;
            // previous may have been deleted by then, so its address is compared with the stack's
            // children before it is used. With a fade of 200 ms this runs after 250 ms, and
            // without animation after 50.
            for (auto* child : stack_.get_children()) {
              if (child == previous) {
                delete previous;
                return;
              }
            }
          },
          duration + 50);
    }
  }
  pill_->setHighlighted(live);
  ReadingsMapPtr readingsPtr = container_.read(locationReadingsProvider);
  if (!readingsPtr) readingsPtr = emptyReadings();
  pill_->badge().show(pingDisplayOf(*readingsPtr, container_.read(measuringLocationsProvider), *name));
  const auto backup = container_.read(homeBackupLegLocationProvider);
  const auto& t = textsOf(*this);
  // The backup location is mentioned only while the connection is live; a value left from before
  // does not bring the line up.
  via_.set_visible(live && backup.has_value());
  if (live && backup) via_.setText(std::string(t.viaBefore) + *backup + std::string(t.viaAfter));
  revealer_.set_reveal_child(true);
}

// ---------------------------------------------------------------- NetworkPlanSubtitle

NetworkPlanSubtitle::NetworkPlanSubtitle(state::ProviderContainer& container, std::optional<std::int64_t> subscriptionId)
    : PaletteLabel("", PaletteTextStyle{.size = 11.5, .colour = &AppPalette::textSecondary}),
      container_(container),
      subscriptionId_(subscriptionId) {
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(4);
  auto changed = [this](const auto*, const auto&) { rebuild(); };
  state_.own(container_.listen(networkPlanSettingsProvider, changed));
  state_.own(container_.listen(networkKindProvider, changed));
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); }));
  rebuild();
}

// Shows the line when the plan assigns this subscription to the current network, and hides the
// label otherwise.
void NetworkPlanSubtitle::rebuild() {
  const auto plan = container_.read(networkPlanSettingsProvider);
  // A plan still loading or failed to load stays empty here and gives no line.
  std::optional<NetworkPlanSettings> loaded;
  if (plan.hasValue()) loaded = plan.value();
  const auto text = networkPlanSubtitle(kitAppL(*this), subscriptionId_, loaded, container_.read(networkKindProvider));
  set_visible(text.has_value());
  // Keeps a show_all() of the parent from revealing the label while it has no text to show.
  set_no_show_all(true);
  if (text) setText(*text);
}

}  // namespace qv
