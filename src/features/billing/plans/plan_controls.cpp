/*
 * Builds, paints and feeds the cards, chips, slider and stepper through which a buyer picks a
 * tariff, a device count and a plan. State comes down through update(): the two pickers rebuild
 * their children when the offer changes and otherwise update them in place, and the stepper passes
 * its bounds and count on to its track. Input goes the other way: a click or drag calls the stored
 * callback and leaves the shown choice alone until the owner answers with another update().
 * Selection changes start an EasedValue, which on_draw reads to blend colours. Texts depend on
 * where a widget is placed, so they are looked up again when its hierarchy changes.
 */
#include "features/billing/plans/plan_controls.h"

#include <gdkmm/cursor.h>

#include <algorithm>
#include <cmath>

#include "features/billing/plans/plan_choice_rules.h"
#include "features/billing/plans/tariff_rules.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"
#include "ui/kit/haptics.h"

namespace qv {

using namespace std::chrono_literals;

namespace {

constexpr auto kMarkFade = 160ms;
constexpr auto kTileFade = 160ms;
constexpr auto kCardBorder = 200ms;
constexpr auto kChipFill = 200ms;
constexpr double kCardRadius = 18;

const PlansTexts& textsOf(const Gtk::Widget& widget) { return plansTexts.pick(findAppLOf(widget)); }

void fillRounded(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r, Argb c) {
  roundedRectPath(cr, x, y, w, h, r);
  setSourceArgb(cr, c);
  cr->fill();
}

// Cairo centres a stroke on its path, so the path is inset by half the line width to keep the
// whole line inside the w by h box. For a 40 by 40 tile with radius 12 and width 1, the path
// starts at 0.5, is 39 wide and has radius 11.5.
void strokeRounded(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r,
                   double width, Argb c) {
  roundedRectPath(cr, x + width / 2, y + width / 2, w - width, h - width, std::max(0.0, r - width / 2));
  setSourceArgb(cr, c);
  cr->set_line_width(width);
  cr->stroke();
}

}  // namespace

// ---- PlanCardHeader ----

PlanCardHeader::PlanCardHeader(std::string title, std::string subtitle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3),
      title_(std::move(title), {.size = 15, .weight = 700}),
      subtitle_(std::move(subtitle), {.size = 12.5, .colour = &AppPalette::textMuted}) {
  set_name("PlanCardHeader");
  for (auto* label : {&title_, &subtitle_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    pack_start(*label, Gtk::PACK_SHRINK);
  }
}

void PlanCardHeader::setTexts(const std::string& title, const std::string& subtitle) {
  title_.setText(title);
  subtitle_.setText(subtitle);
}

// ---- PlanRadioMark ----

PlanRadioMark::PlanRadioMark(bool selected) : selected_(selected) {
  set_name("PlanRadioMark");
  set_size_request(kSize, kSize);
  set_valign(Gtk::ALIGN_CENTER);
  // The duration of 0 ms puts a mark created as selected straight into its end state; only later
  // changes fade.
  check_.to(selected ? 1 : 0, 0ms);
}

// The early return matters because the owner calls this on updates that may change nothing: a fade
// under way is not started again.
void PlanRadioMark::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  check_.to(selected ? 1 : 0, kMarkFade);
}

bool PlanRadioMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double t = std::clamp(check_.value(), 0.0, 1.0);
  // The radius is 11 - 0.8 = 10.2, so the outer edge of the 1.6 wide ring falls exactly on the 22
  // px circle.
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0, r = kSize / 2.0 - 0.8;
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  setSourceArgb(cr, scaleAlpha(p.textPrimary, t));
  // The path is kept because the ring below strokes the same circle.
  cr->fill_preserve();
  setSourceArgb(cr, lerpArgb(p.textFaint, p.textPrimary, t));
  cr->set_line_width(1.6);
  cr->stroke();
  if (t > 0) {
    // The check, in the background colour over the fill.
    cr->move_to(cx - 4.5, cy + 0.2);
    cr->line_to(cx - 1.2, cy + 3.4);
    cr->line_to(cx + 5, cy - 3.6);
    setSourceArgb(cr, scaleAlpha(p.background, t));
    cr->set_line_width(2);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->stroke();
  }
  return true;
}

// ---- TariffSummary ----

class TariffSummary::Tile : public Gtk::DrawingArea {
 public:
  explicit Tile(bool highlighted) {
    set_size_request(40, 40);
    fill_.to(highlighted ? 1 : 0, 0ms);
  }
  void setHighlighted(bool on) { fill_.to(on ? 1 : 0, kTileFade); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& p = paletteOf(*this);
    const double t = std::clamp(fill_.value(), 0.0, 1.0);
    // The tile paints a fixed 40 by 40 square rather than its allocation, so it relies on the
    // layout not to stretch it.
    fillRounded(cr, 0, 0, 40, 40, 12, lerpArgb(p.surfaceHigh, p.textPrimary, t));
    // The border fades out as the fill comes in: at t = 0.25 it keeps 0.75 of its alpha, and at t
    // = 1 it is not drawn.
    if (t < 1) strokeRounded(cr, 0, 0, 40, 40, 12, 1, scaleAlpha(p.border, 1 - t));
    return true;
  }

 private:
  EasedValue fill_{*this, 0};
};

// icon_ is built from iconName_, so iconName_ must stay declared before it in the class: members
// are initialised in declaration order, not in the order of this list.
TariffSummary::TariffSummary(const Tariff& tariff, bool highlighted)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      tariff_(tariff),
      highlighted_(highlighted),
      iconName_(isTrafficBasedTariff(tariff) ? "wifi_tethering" : "shield"),
      tile_(Gtk::manage(new Tile(highlighted))),
      icon_(iconName_, 22, highlighted ? PaletteColour(&AppPalette::background) : PaletteColour(&AppPalette::textSecondary)),
      name_(tariff.name, {.size = 15, .weight = 600}),
      description_("", {.size = 12.5, .colour = &AppPalette::textMuted}) {
  set_name("TariffSummary");
  tileBox_.add(*tile_);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  tileBox_.add_overlay(icon_);
  // Top alignment keeps the tile at its requested height when the texts beside it wrap and make
  // the row taller.
  tileBox_.set_valign(Gtk::ALIGN_START);
  pack_start(tileBox_, Gtk::PACK_SHRINK);
  for (auto* label : {&name_, &description_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    texts_.pack_start(*label, Gtk::PACK_SHRINK);
  }
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
}

// The icon changes colour at once while the tile behind it fades over 160 ms. The colours go
// together in pairs: background on the filled tile, textSecondary on the plain one.
void TariffSummary::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  tile_->setHighlighted(highlighted);
  // Starting from the current style keeps the icon's size and changes the colour alone.
  auto style = icon_.textStyle();
  style.colour = highlighted ? PaletteColour(&AppPalette::background) : PaletteColour(&AppPalette::textSecondary);
  icon_.setStyle(style);
}

void TariffSummary::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The constructor has already set a description, but before the widget had a parent to find its
  // language through, so the text is chosen again here.
  applyTexts();
}

void TariffSummary::applyTexts() {
  const PlansTexts& t = textsOf(*this);
  description_.setText(std::string(isTrafficBasedTariff(tariff_) ? t.trafficDescription : t.periodDescription));
}

// ---- PlanOptionCard ----

PlanOptionCard::PlanOptionCard(const Tariff& tariff, bool selected, std::function<void()> onTap)
    : PlanOptionCard(tariff, selected, std::move(onTap), true) {}

// selected_ and the summary, mark and border all get their first state directly, without a fade.
// Later changes must go through update(), which keeps the four in step.
PlanOptionCard::PlanOptionCard(const Tariff& tariff, bool selected, std::function<void()> onTap, bool withMark)
    : tariff_(tariff), selected_(selected), onTap_(std::move(onTap)), summary_(tariff, selected) {
  set_name("PlanOptionCard");
  clearButtonChrome(*this);
  set_relief(Gtk::RELIEF_NONE);
  row_.set_margin_start(16);
  row_.set_margin_end(16);
  row_.set_margin_top(14);
  row_.set_margin_bottom(14);
  row_.pack_start(summary_, Gtk::PACK_EXPAND_WIDGET);
  if (withMark) {
    mark_ = std::make_unique<PlanRadioMark>(selected);
    row_.pack_start(*mark_, Gtk::PACK_SHRINK);
  }
  add(row_);
  border_.to(selected ? 1 : 0, 0ms);
  // selected_ already equals selected here, so this call starts no animation; it sets the focus
  // rule and the accessible texts.
  update(selected, onTap_);
}

void PlanOptionCard::update(bool selected, std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  // A card without a callback also leaves the keyboard focus chain, so it cannot be reached by Tab
  // while it ignores taps.
  set_can_focus(static_cast<bool>(onTap_));
  if (auto window = get_window()) {
    window->set_cursor(onTap_ ? Gdk::Cursor::create(get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
  }
  // Only a real change gets in here, so an update that merely replaces the callback leaves running
  // fades alone.
  if (selected != selected_) {
    selected_ = selected;
    summary_.setHighlighted(selected);
    if (mark_) mark_->setSelected(selected);
    border_.to(selected ? 1 : 0, kCardBorder);
  }
  announce();
}

// The selection is published twice: as a description that can be read at any time, and as a state
// change sent out at once. update() calls this even when nothing changed.
void PlanOptionCard::announce() {
  auto accessible = get_accessible();
  if (!accessible) return;
  accessible->set_name(tariff_.name);
  accessible->set_description(selected_ ? "selected" : "not selected");
  atk_object_notify_state_change(accessible->gobj(), ATK_STATE_SELECTED, selected_);
}

bool PlanOptionCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double t = std::clamp(border_.value(), 0.0, 1.0);
  const double w = get_allocated_width(), h = get_allocated_height();
  fillRounded(cr, 0, 0, w, h, kCardRadius, p.surface);
  // The border grows with the fade as well as changing colour: halfway, at t = 0.5, it is 1.3 px
  // wide.
  strokeRounded(cr, 0, 0, w, h, kCardRadius, 1 + 0.6 * t, lerpArgb(p.borderStrong, p.inverseFill, t));
  // The button's own on_draw is not called, so its theme drawing is left out and the content has
  // to be drawn explicitly, after the background it stands on.
  propagate_draw(row_, cr);
  return true;
}

void PlanOptionCard::on_clicked() {
  if (!onTap_) return;
  tapHaptic();
  // The callback may lead back to update(), which replaces onTap_ while it is still running.
  // Calling a copy keeps the function and its captures alive until it returns, and no member is
  // touched afterwards.
  auto tap = onTap_;
  tap();
}

SinglePlanCard::SinglePlanCard(const Tariff& tariff) : PlanOptionCard(tariff, true, nullptr, false) {
  set_name("SinglePlanCard");
}

// ---- PlanPicker ----

PlanPicker::PlanPicker() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) { set_name("PlanPicker"); }

// Cards are kept as long as the same ids are offered in the same form, which lets their fades run.
// With ids 3 and 7 shown, moving the selection from 3 to 7 updates both cards in place; an offer
// of 3 alone rebuilds the picker with a single card.
void PlanPicker::update(const std::vector<Tariff>& tariffs, const std::optional<Tariff>& selected, Select onSelected) {
  const PlanPickerOffer offer = planPickerOffer(tariffs);
  std::vector<Tariff> shown = offer.single ? std::vector<Tariff>{offer.period} : std::vector<Tariff>{offer.period, offer.traffic};
  std::vector<std::int64_t> ids;
  for (const auto& t : shown) ids.push_back(t.id);
  // An empty onSelected must give an empty function, not a lambda around it: the cards test their
  // callback to decide whether they take taps. The lambda holds copies of the callback and the
  // tariff because it outlives this call.
  const auto tapFor = [&onSelected](const Tariff& t) -> std::function<void()> {
    if (!onSelected) return nullptr;
    return [onSelected, t] { onSelected(t); };
  };
  // Without a selection no card matches, so both are drawn unselected.
  const auto isSelected = [&selected](const Tariff& t) { return selected && selected->id == t.id; };
  if (ids != shownIds_ || offer.single != single_ || get_children().empty()) {
    // get_children() returns its own list, so removing children does not disturb the loop.
    for (Gtk::Widget* child : get_children()) {
      remove(*child);
      delete child;
    }
    shownIds_ = ids;
    single_ = offer.single;
    if (single_) {
      pack_start(*Gtk::manage(new SinglePlanCard(offer.period)), Gtk::PACK_SHRINK);
    } else {
      for (const auto& t : shown) pack_start(*Gtk::manage(new PlanOptionCard(t, isSelected(t), tapFor(t))), Gtk::PACK_SHRINK);
    }
    // GTK 3 widgets start hidden, so freshly built cards need showing even when the picker itself
    // is already visible.
    show_all();
    return;
  }
  // The single card is built selected and without a callback, so neither the selection nor
  // onSelected can change it.
  if (single_) return;
  for (PlanOptionCard* card : cards()) card->update(isSelected(card->tariff()), tapFor(card->tariff()));
}

// Returns the cards in the order they were packed, the period family first. A SinglePlanCard is
// included, since it derives from PlanOptionCard.
std::vector<PlanOptionCard*> PlanPicker::cards() const {
  std::vector<PlanOptionCard*> out;
  for (Gtk::Widget* child : const_cast<PlanPicker*>(this)->get_children()) {
    if (auto* card = dynamic_cast<PlanOptionCard*>(child)) out.push_back(card);
  }
  return out;
}

// ---- DeviceCountTrack ----

DeviceCountTrack::DeviceCountTrack() {
  set_name("DeviceCountTrack");
  set_size_request(-1, kHeight);
  set_hexpand(true);
  // A drawing area does not receive button events unless it asks for them. The motion mask limits
  // motion events to those with the first button held, which is all a drag needs.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
}

void DeviceCountTrack::update(std::int64_t min, std::int64_t max, std::int64_t value, Change onChanged) {
  min_ = min;
  max_ = max;
  value_ = value;
  onChanged_ = std::move(onChanged);
  // Losing the callback ends a drag under way. Without this, the drag would resume by itself if a
  // callback came back while the button was still down.
  if (!onChanged_) dragging_ = false;
  applyCursor();
  queue_draw();
}

double DeviceCountTrack::thumbLeft() const {
  const double usable = DeviceTrackGeometry::usable(get_allocated_width());
  // Too narrow for a usable length: the thumb rests at the start.
  if (!(usable > 0)) return 0;
  return trackFraction(min_, max_, value_) * usable;
}

std::int64_t DeviceCountTrack::dotCount() const { return trackDotCount(min_, max_); }

bool DeviceCountTrack::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double w = get_allocated_width(), h = get_allocated_height();
  const double usable = std::max(0.0, DeviceTrackGeometry::usable(w));
  const double f = usable > 0 ? trackFraction(min_, max_, value_) : 0;
  // The rail starts half a thumb in from the left edge, so the thumb's centre can reach both ends
  // of the rail without being cut off.
  const double half = DeviceTrackGeometry::kThumb / 2, cy = h / 2;
  const bool on = enabled();
  fillRounded(cr, half, cy - 2, usable, 4, 2, scaleAlpha(p.textPrimary, 0.12));
  const double filled = std::clamp(f * usable, 0.0, usable);
  if (filled > 0) fillRounded(cr, half, cy - 2, filled, 4, 2, on ? p.textPrimary : p.textMuted);
  const std::int64_t dots = dotCount();
  const std::int64_t span = max_ - min_;
  for (std::int64_t i = 0; i < dots; ++i) {
    // Dots are spaced by their share of the span: with bounds 1 and 5 the span is 4, and dot 2,
    // which stands for 3 devices, sits at 2 / 4 = 0.5 of the usable length.
    const double at = static_cast<double>(i) / static_cast<double>(span);
    cr->arc(half + usable * at, cy, 1.5, 0, 2 * M_PI);
    // Dots up to the current value lie on the filled part, so they take the background colour to
    // stand out from it.
    setSourceArgb(cr, at <= f ? p.background : scaleAlpha(p.textMuted, 0.6));
    cr->fill();
  }
  const double left = f * usable;
  // The thumb is drawn last to cover the rail and the dot under it. Its radius is one less than
  // half so that the 2 px outline ends exactly at the thumb's edge.
  cr->arc(left + half, cy, half - 1, 0, 2 * M_PI);
  setSourceArgb(cr, p.surface);
  cr->fill_preserve();
  setSourceArgb(cr, on ? p.textPrimary : p.textMuted);
  cr->set_line_width(2);
  cr->stroke();
  return true;
}

// Reports the count under the pointer but does not store it: value_ changes only when the owner
// calls update(). Moves within the current step are dropped, so dragging from 3 to 4 reports 4
// once, provided the owner has answered with 4.
void DeviceCountTrack::pointAt(double x) {
  if (!onChanged_) return;
  const auto v = trackValueAt(x, get_allocated_width(), min_, max_);
  if (!v || *v == value_) return;
  // The callback is expected to lead to update(), which overwrites onChanged_, so a copy is
  // called.
  auto changed = onChanged_;
  changed(*v);
}

// A press jumps to the pointed count straight away and opens the drag. Other buttons, and presses
// without a callback, are left for other handlers.
bool DeviceCountTrack::on_button_press_event(GdkEventButton* event) {
  if (event->button != 1 || !onChanged_) return false;
  dragging_ = true;
  pointAt(event->x);
  return true;
}

bool DeviceCountTrack::on_motion_notify_event(GdkEventMotion* event) {
  // Motion can still arrive after a refused press or after update() has ended the drag, so the
  // held button alone is not enough.
  if (!dragging_) return false;
  pointAt(event->x);
  return true;
}

bool DeviceCountTrack::on_button_release_event(GdkEventButton* event) {
  if (event->button != 1) return false;
  const bool was = dragging_;
  dragging_ = false;
  // The release is consumed only when it ends a drag that this widget still had open.
  return was;
}

void DeviceCountTrack::on_realize() {
  // The base call creates the window that the cursor is set on, so it must come first. An update()
  // made before this point could not set a cursor.
  Gtk::DrawingArea::on_realize();
  applyCursor();
}

void DeviceCountTrack::applyCursor() {
  auto window = get_window();
  if (!window) return;
  // With equal bounds there is nothing to choose, so the pointer cursor is withheld even if a
  // callback is set. An empty cursor falls back to the parent window's.
  const bool takesInput = enabled() && max_ > min_;
  window->set_cursor(takesInput ? Gdk::Cursor::create(get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
}

// ---- DeviceCountStepper ----

DeviceCountStepper::DeviceCountStepper() : DeviceCountStepper(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12))) {}

// The column is created by the public constructor because SurfaceCard needs it before any member
// of this class exists. The widgets made here are managed, so their containers own them and the
// pointers kept are only for access.
DeviceCountStepper::DeviceCountStepper(Gtk::Box* column) : SurfaceCard(*column), column_(column) {
  set_name("DeviceCountStepper");
  header_ = Gtk::manage(new PlanCardHeader("", ""));
  column_->pack_start(*header_, Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  count_ = Gtk::manage(new PaletteLabel("1", {.size = 36, .weight = 500, .letterSpacing = -0.72, .lineHeight = 1.0,
                                              .family = std::string(kMonoFontFamily), .tabularFigures = true}));
  unit_ = Gtk::manage(new PaletteLabel("", {.size = 14, .colour = &AppPalette::textSecondary}));
  // Both labels align on the baseline so that the size 14 unit stands on the same line as the size
  // 36 count.
  unit_->set_valign(Gtk::ALIGN_BASELINE);
  count_->set_valign(Gtk::ALIGN_BASELINE);
  row->pack_start(*count_, Gtk::PACK_SHRINK);
  row->pack_start(*unit_, Gtk::PACK_SHRINK);
  minus_ = Gtk::manage(new RoundIconButton("remove", "", nullptr));
  plus_ = Gtk::manage(new RoundIconButton("add", "", nullptr));
  minus_->set_valign(Gtk::ALIGN_CENTER);
  plus_->set_valign(Gtk::ALIGN_CENTER);
  // pack_end fills from the right, so adding plus first puts it outermost, with minus to its left.
  row->pack_end(*plus_, Gtk::PACK_SHRINK);
  row->pack_end(*minus_, Gtk::PACK_SHRINK);
  column_->pack_start(*row, Gtk::PACK_SHRINK);
  track_ = Gtk::manage(new DeviceCountTrack());
  column_->pack_start(*track_, Gtk::PACK_SHRINK);
  applyTexts();
}

void DeviceCountStepper::update(const Tariff& tariff, std::int64_t devices, Change onChanged) {
  devices_ = devices;
  min_ = tariff.minDevices;
  max_ = tariff.maxDevices;
  onChanged_ = std::move(onChanged);
  count_->setText(std::to_string(devices));
  const auto change = onChanged_;
  // Each button asks for a fixed count worked out now, and loses its action at its bound. With
  // bounds 1 to 5 and 5 devices, plus gets no action and minus asks for 4. Clicking twice before
  // the next update() asks for the same count twice.
  minus_->setAction(change && min_ < devices ? std::function<void()>([change, devices] { change(devices - 1); }) : nullptr);
  plus_->setAction(change && devices < max_ ? std::function<void()>([change, devices] { change(devices + 1); }) : nullptr);
  track_->update(min_, max_, devices, change);
  // The unit word depends on devices_, so the texts are refreshed with each count as well as on a
  // change of language.
  applyTexts();
}

void DeviceCountStepper::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  SurfaceCard::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

// Works from the language rather than through textsOf(), because deviceUnitWord() needs it too.
// English is used while no localisation is found, as before the card is placed.
void DeviceCountStepper::applyTexts() {
  const AppL* l10n = findAppLOf(*this);
  const AppLanguage language = l10n ? appLanguageOf(*l10n) : AppLanguage::en;
  const PlansTexts& t = plansTexts.pick(language);
  header_->setTexts(std::string(t.devices), std::string(t.devicesSubtitle));
  unit_->setText(deviceUnitWord(language, devices_));
  minus_->set_tooltip_text(std::string(t.fewerDevices));
  plus_->set_tooltip_text(std::string(t.moreDevices));
}

// ---- PlanChoiceChip ----

PlanChoiceChip::PlanChoiceChip(const PricingPlan& plan, bool traffic, bool selected, int badgePercent,
                               std::function<void()> onTap)
    : plan_(plan), traffic_(traffic), selected_(selected), badgePercent_(badgePercent), onTap_(std::move(onTap)),
      label_("", {.size = 14, .weight = 600}) {
  set_name("PlanChoiceChip");
  clearButtonChrome(*this);
  set_relief(Gtk::RELIEF_NONE);
  row_.set_margin_start(16);
  // With a badge the end margin is halved, so the pill sits closer to the chip's edge than bare
  // text would.
  row_.set_margin_end(badgePercent_ > 0 ? 8 : 16);
  row_.set_margin_top(9);
  row_.set_margin_bottom(9);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  // Whether there is a badge is settled here for the chip's lifetime; update() takes no percent,
  // so a different discount needs a new chip.
  if (badgePercent_ > 0) {
    badge_ = std::make_unique<TintedSurface>(TintedSurface::Look{.fill = PaletteColour(&AppPalette::inverseFill), .radius = 999});
    badge_->setInsets(6, 2);
    badgeLabel_ = std::make_unique<PaletteLabel>(badgeText(), PaletteTextStyle{.size = 11, .weight = 700, .colour = &AppPalette::onInverse});
    badge_->add(*badgeLabel_);
    badge_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*badge_, Gtk::PACK_SHRINK);
  }
  add(row_);
  fill_.to(selected ? 1 : 0, 0ms);
  // The look is applied directly because the update() below sees no change of selection and would
  // skip it.
  applyLook();
  update(selected, onTap_);
}

std::string PlanChoiceChip::badgeText() const {
  return badgePercent_ > 0 ? "-" + std::to_string(badgePercent_) + "%" : std::string();
}

void PlanChoiceChip::update(bool selected, std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  set_can_focus(static_cast<bool>(onTap_));
  if (selected != selected_) {
    selected_ = selected;
    // The fill eases over 200 ms, while applyLook() switches the label's colour at once.
    fill_.to(selected ? 1 : 0, kChipFill);
    applyLook();
  }
}

void PlanChoiceChip::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Button::on_hierarchy_changed(previousToplevel);
  applyLook();
}

// Sets both the wording and the colour, so it serves a change of language and a change of
// selection alike.
void PlanChoiceChip::applyLook() {
  label_.setText(planChipLabel(textsOf(*this), plan_, traffic_));
  auto style = label_.textStyle();
  style.colour = selected_ ? PaletteColour(&AppPalette::background) : PaletteColour(&AppPalette::textPrimary);
  label_.setStyle(style);
}

bool PlanChoiceChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& p = paletteOf(*this);
  const double t = std::clamp(fill_.value(), 0.0, 1.0);
  const double w = get_allocated_width(), h = get_allocated_height();
  // A radius of half the height makes the ends full half circles at whatever height the label
  // gives the chip.
  fillRounded(cr, 0, 0, w, h, h / 2, lerpArgb(p.surfaceHigh, p.textPrimary, t));
  if (t < 1) strokeRounded(cr, 0, 0, w, h, h / 2, 1, scaleAlpha(p.border, 1 - t));
  propagate_draw(row_, cr);
  return true;
}

void PlanChoiceChip::on_clicked() {
  if (!onTap_) return;
  // As with the cards, a copy is called because the callback may lead to an update() that replaces
  // onTap_.
  auto tap = onTap_;
  tap();
}

// ---- TrafficPeriodPicker ----

TrafficPeriodPicker::TrafficPeriodPicker() : TrafficPeriodPicker(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12))) {}

TrafficPeriodPicker::TrafficPeriodPicker(Gtk::Box* column) : SurfaceCard(*column), column_(column) {
  set_name("TrafficPeriodPicker");
  header_ = Gtk::manage(new PlanCardHeader("", ""));
  column_->pack_start(*header_, Gtk::PACK_SHRINK);
  chips_ = Gtk::manage(new WrapBox(8, 8));
  column_->pack_start(*chips_, Gtk::PACK_SHRINK);
  // Set from the start, so that a window shown before the first update() does not reveal a card
  // without chips.
  set_no_show_all(true);
}

void TrafficPeriodPicker::update(const Tariff& tariff, const std::optional<PricingPlan>& selected, Select onSelected) {
  const bool traffic = isTrafficBasedTariff(tariff);
  const auto tapFor = [&onSelected](const PricingPlan& plan) -> std::function<void()> {
    if (!onSelected) return nullptr;
    return [onSelected, plan] { onSelected(plan); };
  };
  const auto isSelected = [&selected](const PricingPlan& plan) { return selected && selected->id == plan.id; };
  // The whole tariff is compared, not just its id as in PlanPicker, so a tariff that no longer
  // compares equal gets new chips. Otherwise the chips stay and only their selection and callback
  // are refreshed.
  if (!tariff_ || !(*tariff_ == tariff)) {
    // Stored before applyTexts() runs below, which reads it to choose between the traffic and the
    // period header.
    tariff_ = tariff;
    for (Gtk::Widget* child : chips_->get_children()) {
      chips_->remove(*child);
      delete child;
    }
    for (const auto& plan : tariff.pricingPlans) {
      // The discount badge is worked out from a plan's days, so traffic plans pass 0 and get no
      // pill.
      auto* chip = Gtk::manage(new PlanChoiceChip(plan, traffic, isSelected(plan), traffic ? 0 : periodDiscountBadge(plan.days),
                                                  tapFor(plan)));
      chips_->append(*chip);
    }
    applyTexts();
  } else {
    for (PlanChoiceChip* chip : chips()) chip->update(isSelected(chip->plan()), tapFor(chip->plan()));
  }
  if (tariff.pricingPlans.empty()) {
    hide();
  } else {
    // The window's show_all passes this card by (it hides itself without plans): show it here.
    set_no_show_all(false);
    // show_all() does nothing on a widget whose own no-show-all flag is set, so the flag has to be
    // off for this one call and is set again right after.
    show_all();
    set_no_show_all(true);
  }
}

std::vector<PlanChoiceChip*> TrafficPeriodPicker::chips() const {
  std::vector<PlanChoiceChip*> out;
  for (Gtk::Widget* child : chips_->get_children()) {
    if (auto* chip = dynamic_cast<PlanChoiceChip*>(child)) out.push_back(chip);
  }
  return out;
}

void TrafficPeriodPicker::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  SurfaceCard::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

void TrafficPeriodPicker::applyTexts() {
  const PlansTexts& t = textsOf(*this);
  // Until the first update() there is no tariff, and the header takes the period texts.
  const bool traffic = tariff_ && isTrafficBasedTariff(*tariff_);
  header_->setTexts(std::string(traffic ? t.traffic : t.period), std::string(traffic ? t.trafficSubtitle : t.periodSubtitle));
}

}  // namespace qv
