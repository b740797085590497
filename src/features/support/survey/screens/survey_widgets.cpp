/*
 * Builds the survey's small interactive pieces: a row of five stars, the labels under its ends, a
 * crossfading container and a flat text button. Pointer events on a star's target change the row's
 * hover or value, a refresh repaints the stars from that state, and a tap then reports the new
 * value to the owner. The container swaps its content by key and keeps the outgoing child until
 * the fade is over.
 */
#include "features/support/survey/screens/survey_widgets.h"

#include <algorithm>

#include <fmt/format.h>
#include <gdkmm/cursor.h>

#include "features/support/survey/screens/survey_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion.h"

namespace qv {

// ---- StarRow ----

Gtk::EventBox* starTarget(RatingStar& star, int side, std::function<void()> onEnter, std::function<void()> onLeave,
                          std::function<void()> onTap) {
  auto* target = Gtk::manage(new Gtk::EventBox());
  // Without a visible window the target draws no background of its own and only catches events
  // over its area.
  target->set_visible_window(false);
  target->set_size_request(side, side);
  target->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  star.set_halign(Gtk::ALIGN_CENTER);
  star.set_valign(Gtk::ALIGN_CENTER);
  target->add(star);
  target->signal_enter_notify_event().connect([onEnter](GdkEventCrossing*) {
    if (onEnter) onEnter();
    return false;
  });
  target->signal_leave_notify_event().connect([onLeave](GdkEventCrossing*) {
    if (onLeave) onLeave();
    return false;
  });
  // The press is the star's too: left to a sheet around it, it would start dragging the sheet.
  target->signal_button_press_event().connect([](GdkEventButton* e) { return e->button == 1; });
  // Only the primary button picks a star; other releases are passed on.
  target->signal_button_release_event().connect([onTap](GdkEventButton* e) {
    if (e->button != 1) return false;
    onTap();
    return true;
  });
  return target;
}

// Adds 10 to the star but never goes below 40: a star of 24 gets 40, one of 36 gets 46.
int StarRow::targetSide(double starSize) { return std::max(static_cast<int>(starSize) + 10, 40); }

StarRow::StarRow(int value, OnChanged onChanged, double starSize, int gap) : value_(value), onChanged_(std::move(onChanged)) {
  set_visible_window(false);
  row_.set_spacing(gap);
  row_.set_halign(Gtk::ALIGN_CENTER);
  const int side = targetSide(starSize);
  for (int k = 1; k <= 5; ++k) {
    auto* star = Gtk::manage(new RatingStar(k, k <= value, starSize, 0, &AppPalette::textFaint, ""));
    // No leave handler is given per star: the row handles leaving as a whole, so crossing from one
    // star to the next does not drop the hover in between.
    auto* target = starTarget(*star, side, [this, k] { enterStar(k); }, nullptr, [this, k] { tapStar(k); });
    row_.pack_start(*target, Gtk::PACK_SHRINK);
    stars_.push_back(star);
    targets_.push_back(target);
  }
  add_events(Gdk::LEAVE_NOTIFY_MASK);
  signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    // Moving onto a star inside the row is no leaving.
    if (e->detail != GDK_NOTIFY_INFERIOR) leaveRow();
    return false;
  });
  add(row_);
  show_all();
  // Has to come after the loop, since it goes through all five stars and targets.
  refresh();
}

void StarRow::on_realize() {
  Gtk::EventBox::on_realize();
  // In the constructor the row has no parent yet and may not find the app texts, so the stars'
  // accessible names are tried again here.
  refresh();
}

void StarRow::update(int value, OnChanged onChanged) {
  value_ = value;
  onChanged_ = std::move(onChanged);
  // Without a callback a pick has nowhere to go, so a hover from before must not stay on show.
  if (!onChanged_) hovered_ = 0;
  refresh();
}

void StarRow::enterStar(int position) {
  if (!enabled()) return;
  hovered_ = position;
  refresh();
}

void StarRow::leaveRow() {
  if (hovered_ == 0) return;
  hovered_ = 0;
  refresh();
}

void StarRow::tapStar(int position) {
  if (!enabled()) return;
  tapHaptic();
  // The count grows even when the same star is tapped again, so the stars can tell a new tap from
  // a plain repaint.
  ++pops_;
  hovered_ = 0;
  value_ = position;
  // The callback may call update() and replace the stored function while it runs, so a copy is
  // called. It comes last, after the row already shows the new value.
  auto changed = onChanged_;
  refresh();
  changed(position);
}

void StarRow::refresh() {
  const int shown = shownValue();
  const AppL* l10n = findAppLOf(*this);
  for (int k = 1; k <= 5; ++k) {
    const bool filled = k <= shown;
    star(k).update(filled, pops_, filled ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::textFaint));
    if (auto accessible = target(k).get_accessible(); accessible && l10n) accessible->set_name(surveyStarLabel(*l10n, k));
    // A target has no window until it is realized; the cursor is then left for a later refresh.
    if (auto window = target(k).get_window()) {
      window->set_cursor(enabled() ? Gdk::Cursor::create(target(k).get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
    }
  }
}

// ---- ScaleEndLabels ----

ScaleEndLabels::ScaleEndLabels(double starSize, int gap, const std::string& left, const std::string& right)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  // Takes the width of a star row of the same size and gap, so that the labels line up with its
  // ends.
  set_size_request(StarRow::widthFor(starSize, gap), -1);
  set_halign(Gtk::ALIGN_CENTER);
  const PaletteTextStyle style{.size = 12, .colour = &AppPalette::textMuted};
  auto* l = Gtk::manage(new PaletteLabel(left, style));
  auto* r = Gtk::manage(new PaletteLabel(right, style));
  for (auto* label : {l, r}) label->set_ellipsize(Pango::ELLIPSIZE_END);
  l->set_xalign(0);
  r->set_xalign(1);
  pack_start(*l, Gtk::PACK_SHRINK);
  pack_end(*r, Gtk::PACK_SHRINK);
  show_all();
}

// ---- SurveySwitch ----

SurveySwitch::SurveySwitch() {
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  set_homogeneous(false);
  set_interpolate_size(true);
  set_valign(Gtk::ALIGN_START);
  // Removing the outgoing child earlier would cut the crossfade short, so it waits in the list
  // until the transition stops.
  property_transition_running().signal_changed().connect([this] {
    if (get_transition_running()) return;
    for (auto* old : leaving_) remove(*old);
    leaving_.clear();
  });
}

void SurveySwitch::show(const std::string& key, Gtk::Widget* content) {
  // A repeated key keeps the child already shown, along with anything typed or chosen in it. The
  // first call gets through whatever its key.
  if (key == key_ && current_) return;
  if (!content) content = Gtk::manage(new Gtk::Box());
  // Set before the visible child changes, because the transition starts at that moment.
  set_transition_duration(static_cast<guint>(
      std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, std::chrono::milliseconds(160))).count()));
  // A stack switches only to a child that is itself visible, so this has to come before the
  // switch.
  content->show();
  add(*content);
  set_visible_child(*content);
  if (current_) leaving_.push_back(current_);
  current_ = content;
  key_ = key;
  // When no transition has started, no later signal would clear the list, so the old child is
  // removed at once.
  if (!get_transition_running()) {
    for (auto* old : leaving_) remove(*old);
    leaving_.clear();
  }
}

// ---- FlatTextButton ----

FlatTextButton::FlatTextButton(const std::string& label, std::function<void()> action, double size)
    : label_(label, {.size = size, .weight = 600, .colour = &AppPalette::textPrimary}) {
  set_relief(Gtk::RELIEF_NONE);
  add(label_);
  signal_clicked().connect(std::move(action));
  show_all();
}

}  // namespace qv
