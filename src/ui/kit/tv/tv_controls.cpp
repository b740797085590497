/*
 * Lets a page be worked with keys or a remote, by drawing a ring round the focused element and
 * building tiles, captions and pages on top of that. Focus events, mapping and the window's
 * focus-visible flag lead to one refresh method, which compares the wanted state with the stored
 * one and runs an animation whose value the drawing code reads. Tiles wrap a content row in such a
 * button and supply the press action. Derived classes whose child is one of their own members
 * build the base empty and attach the child in their constructor body, because the member does not
 * exist earlier.
 */
#include "ui/kit/tv/tv_controls.h"

#include <gtkmm/window.h>

#include <chrono>

#include "ui/kit/cairo_extras.h"
#include "ui/kit/buttons.h"
#include "ui/kit/motion.h"
#include "shell/theme/app_theme.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr auto kRingDuration = 120ms;
constexpr double kRingWidth = 3.0;
constexpr double kFocusFillOpacity = 0.45;

// Takes the metrics from the theme role and replaces only what the caller gives; std::nullopt
// keeps the role's own value. The section label, for instance, passes no weight and a spacing of
// 1.2, so only its spacing departs from the role.
PaletteTextStyle roleStyle(TextRole role, PaletteColour colour, std::optional<int> weight = std::nullopt,
                           std::optional<double> letterSpacing = std::nullopt) {
  // The sizes are those of both themes alike; only the colours differ, and they come from the palette.
  const TextStyle& s = darkTheme().textStyle(role);
  return {.size = s.size,
          .weight = weight.value_or(s.weight),
          .letterSpacing = letterSpacing.value_or(s.letterSpacing),
          .lineHeight = s.lineHeight,
          .colour = colour};
}

// A pointer press anywhere in the window hides the focus ring until the next key (GTK turns the
// flag on for keys by itself). The gesture listens in the capture phase, so it sees presses that
// a button below then takes.
void watchPointerOf(GtkWindow* window) {
  static const char* kKey = "qv-tv-pointer-hides-focus";
  // The stored gesture doubles as the mark that this window is already watched, so many buttons in
  // one window share a single gesture.
  if (g_object_get_data(G_OBJECT(window), kKey)) return;
  GtkGesture* press = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  // Button 0 matches any mouse button, and with touch-only off both mouse and touch presses count.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(press), FALSE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress* gesture, int, double, double, gpointer) {
                     GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                     // Changing the flag emits notify::focus-visible, which the buttons in the
                     // window listen to; that is how their rings fade after a press.
                     gtk_window_set_focus_visible(GTK_WINDOW(w), FALSE);
                     // Only watching: the press goes on to whatever is under the pointer.
                     gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
                   }),
                   nullptr);
  // GTK 3 leaves the reference to a gesture with its creator. Handing it to the window's data
  // keeps the gesture working after the button that asked for it has gone, and releases it with
  // the window.
  g_object_set_data_full(G_OBJECT(window), kKey, press, g_object_unref);
}

}  // namespace

// ---- TvFocusButton ----

TvFocusButton::TvFocusButton(Gtk::Widget& child, TvFocusButtonOptions options) : TvFocusButton(std::move(options)) {
  setChild(child);
}

// The insets become the child's margins, so the button's allocation is larger than the child and
// the ring and fill have room around it. A button holds one child, so call this once, and only on
// a button made without one.
void TvFocusButton::setChild(Gtk::Widget& child) {
  child.set_margin_start(options_.insetX);
  child.set_margin_end(options_.insetX);
  child.set_margin_top(options_.insetY);
  child.set_margin_bottom(options_.insetY);
  add(child);
}

// The click handler reads the action at press time, so one set later through setPressAction takes
// effect. A press is counted even when there is no action.
TvFocusButton::TvFocusButton(TvFocusButtonOptions options) : options_(std::move(options)) {
  get_style_context()->add_class("qv-tv-focus");
  clearButtonChrome(*this);
  set_can_focus(true);
  set_focus_on_click(true);
  set_app_paintable(true);
  ring_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{.duration = kRingDuration});
  ring_->signalValueChanged().connect([this] { queue_draw(); });
  signal_clicked().connect([this] {
    ++presses_;
    if (options_.onPress) {
      // Running a copy keeps the callable and its captures alive if setPressAction overwrites the
      // stored one during the call.
      auto action = options_.onPress;  // the action may replace this button's
      action();
    }
  });
}

TvFocusButton::~TvFocusButton() {
  // The handler was connected through the C API with a bare pointer to this button, so nothing
  // else cuts it when the button goes before its window.
  if (watchedWindow_ && focusVisibleHandler_) g_signal_handler_disconnect(watchedWindow_, focusVisibleHandler_);
}

double TvFocusButton::focusAmount() const { return ring_->value(); }

void TvFocusButton::refreshFocused() {
  // An unmapped button keeps its old state here; on_map calls this again, so the state catches up
  // when the button is shown.
  if (!get_mapped()) return;
  auto* top = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(gobj())));
  const bool visible = GTK_IS_WINDOW(top) && gtk_window_get_focus_visible(top);
  // has_focus() also needs the window to hold the keyboard focus, so the ring goes when another
  // window becomes active, even though this stays the window's focus widget.
  const bool now = has_focus() && visible;
  // Several signals can report the same change; stopping here keeps a repeat from restarting the
  // animation.
  if (now == focused_) return;
  focused_ = now;
  const auto duration = motionDuration(*this, kRingDuration);
  if (duration.count() == 0) {
    ring_->setValue(now ? 1.0 : 0.0);
  } else if (now) {
    ring_->animateTo(1.0, std::chrono::duration_cast<std::chrono::milliseconds>(duration));
  } else {
    ring_->animateBack(0.0, std::chrono::duration_cast<std::chrono::milliseconds>(duration));
  }
  queue_draw();
}

bool TvFocusButton::on_focus_in_event(GdkEventFocus* event) {
  const bool handled = Gtk::Button::on_focus_in_event(event);
  refreshFocused();
  return handled;
}

bool TvFocusButton::on_focus_out_event(GdkEventFocus* event) {
  const bool handled = Gtk::Button::on_focus_out_event(event);
  refreshFocused();
  return handled;
}

// Moves the flag handler to the new window whenever the button is placed in, moved between or
// taken out of windows. The pointer gesture stays behind on the old window, which owns it.
void TvFocusButton::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Button::on_hierarchy_changed(previousToplevel);
  auto* top = gtk_widget_get_toplevel(GTK_WIDGET(gobj()));
  // Without a window above it, a widget's toplevel is merely its topmost ancestor or itself, so
  // the type is checked and such a case counts as no window.
  GtkWindow* window = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  if (window == watchedWindow_) return;
  if (watchedWindow_ && focusVisibleHandler_) g_signal_handler_disconnect(watchedWindow_, focusVisibleHandler_);
  watchedWindow_ = window;
  // Cleared before the early return, so a button outside a window keeps no stale handler id for
  // the destructor to disconnect.
  focusVisibleHandler_ = 0;
  if (!window) return;
  watchPointerOf(window);
  focusVisibleHandler_ = g_signal_connect_swapped(
      window, "notify::focus-visible",
      G_CALLBACK(+[](gpointer self, GParamSpec*) { static_cast<TvFocusButton*>(self)->refreshFocused(); }), this);
}

void TvFocusButton::on_map() {
  Gtk::Button::on_map();
  // Autofocus is spent on the first map: a page that is hidden and shown again does not pull the
  // focus back to this button.
  if (options_.autofocus && !autofocusDone_) {
    autofocusDone_ = true;
    grab_focus();
  }
  refreshFocused();
}

void TvFocusButton::on_unmap() {
  Gtk::Button::on_unmap();
  // Off screen the flag is not written; it is read afresh when the button shows again.
}

// Replaces the stock button drawing altogether: fill, then ring, then child on top. Returning true
// stops further draw handling.
bool TvFocusButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double t = ring_->value();
  if (t > 0.0) {
    const AppPalette& palette = paletteOf(*this);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double half = kRingWidth / 2;
    if (options_.fillOnFocus) {
      roundedRectPath(cr, 0, 0, w, h, options_.cornerRadius);
      setSourceArgb(cr, scaleAlpha(palette.overlay, kFocusFillOpacity * t));
      cr->fill();
    }
    // A stroke straddles its path, so the path is inset by half the ring width to keep the whole
    // line inside the allocation. For a 200 × 60 button with radius 14 it starts at 1.5, measures
    // 197 × 57 and has radius 12.5; radii below 1.5 are held at 0.
    roundedRectPath(cr, half, half, w - kRingWidth, h - kRingWidth, std::max(0.0, options_.cornerRadius - half));
    setSourceArgb(cr, scaleAlpha(palette.inverseFill, t));
    cr->set_line_width(kRingWidth);
    cr->stroke();
  }
  if (auto* child = get_child()) propagate_draw(*child, cr);
  return true;
}

// ---- TvScaffold ----

TvScaffold::TvScaffold(Gtk::Widget& body) : TvScaffold() { setBody(body); }

// For derived pages whose body is their own member: they call setBody once that member has been
// built.
TvScaffold::TvScaffold() {
  set_visible_window(false);
  set_app_paintable(true);
}

void TvScaffold::setBody(Gtk::Widget& body) {
  body.set_margin_start(kOverscanX);
  body.set_margin_end(kOverscanX);
  body.set_margin_top(kOverscanY);
  body.set_margin_bottom(kOverscanY);
  add(body);
}

bool TvScaffold::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceArgb(cr, paletteOf(*this).background);
  cr->paint();
  return Gtk::EventBox::on_draw(cr);
}

bool TvScaffold::on_focus(Gtk::DirectionType direction) {
  if (Gtk::EventBox::on_focus(direction)) return true;
  // Past the last (or first) element the focus stays where it is, inside the page.
  auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = top ? top->get_focus() : nullptr;
  // Returning true tells GTK the move was handled, so the focus stays put. If the focus is outside
  // this page, or there is none, false lets the search go on elsewhere.
  return focus && focus->is_ancestor(*this);
}

// ---- Texts ----

TvHeader::TvHeader(std::string title)
    : PaletteLabel(std::move(title), roleStyle(TextRole::headlineMedium, &AppPalette::textPrimary)) {
  set_halign(Gtk::ALIGN_START);
  set_xalign(0);
  set_line_wrap(true);
  set_margin_bottom(8);
}

TvSectionLabel::TvSectionLabel(const std::string& text)
    : PaletteLabel(Glib::ustring(text).uppercase(),
                   roleStyle(TextRole::labelLarge, &AppPalette::textMuted, std::nullopt, 1.2)) {
  set_halign(Gtk::ALIGN_START);
  set_xalign(0);
  set_margin_start(4);
  set_margin_top(20);
  set_margin_bottom(10);
}

// ---- Tiles ----

TvTileContent::TvTileContent(TvTileContentSpec spec)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      title_(std::move(spec.title),
             roleStyle(TextRole::titleMedium, spec.titleColour.value_or(PaletteColour(&AppPalette::textPrimary)), 600)) {
  if (spec.leading) {
    spec.leading->set_valign(Gtk::ALIGN_CENTER);
    spec.leading->set_margin_end(16);
    pack_start(*spec.leading, Gtk::PACK_SHRINK);
  }
  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.set_hexpand(true);
  title_.set_halign(Gtk::ALIGN_START);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  // The label exists only when a subtitle was given, so a tile without one centres its title alone
  // and subtitleLabel() returns null.
  if (spec.subtitle) {
    subtitle_ = std::make_unique<PaletteLabel>(*spec.subtitle, roleStyle(TextRole::bodyMedium, &AppPalette::textMuted));
    subtitle_->set_halign(Gtk::ALIGN_START);
    subtitle_->set_xalign(0);
    subtitle_->set_line_wrap(true);
    column_.pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  // The trailing element must stay the last child packed: TvSwitchTile finds its switch by taking
  // the last child of this row.
  if (spec.trailing) {
    spec.trailing->set_valign(Gtk::ALIGN_CENTER);
    spec.trailing->set_margin_start(20);
    pack_start(*spec.trailing, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

TvTile::TvTile(TvTileContentSpec spec, std::function<void()> onPress, bool autofocus)
    : TvFocusButton({.onPress = std::move(onPress),
                               .autofocus = autofocus,
                               .cornerRadius = 14,
                               .insetX = 20,
                               .insetY = 16,
                               .fillOnFocus = true}),
      content_(std::move(spec)) {
  setChild(content_);
  set_hexpand(true);
  content_.show();
}

TvRadioTile::TvRadioTile(std::string title, std::optional<std::string> subtitle, bool selected,
                         std::function<void()> onTap, bool autofocus)
    : TvTile({.title = std::move(title),
              .subtitle = std::move(subtitle),
              .trailing = Gtk::manage(selected ? new IconGlyph("radio_button_checked", 26, &AppPalette::inverseFill)
                                               : new IconGlyph("radio_button_unchecked", 26, &AppPalette::textMuted))},
             std::move(onTap), autofocus),
      selected_(selected) {
  set_name("TvRadioTile");
  // The false adds the checked flag to the widget's other state flags instead of replacing them.
  // Selection is fixed at construction, so showing another choice takes new tiles.
  if (selected) set_state_flags(Gtk::STATE_FLAG_CHECKED, false);
}

TvSwitchTile::TvSwitchTile(Spec spec)
    : TvTile({.title = std::move(spec.title),
              .subtitle = std::move(spec.subtitle),
              .leading = spec.leading,
              // An input window above the switch keeps its own gestures from ever seeing a click:
              // the press goes on to the tile.
              .trailing = [&] {
                auto* shield = Gtk::manage(new Gtk::EventBox());
                shield->set_visible_window(false);
                shield->set_above_child(true);
                auto* toggle = Gtk::manage(new Gtk::Switch());
                toggle->set_can_focus(false);
                toggle->set_active(spec.value);
                shield->add(*toggle);
                shield->show_all();
                return shield;
              }()},
             {}, spec.autofocus),
      value_(spec.value),
      onChanged_(std::move(spec.onChanged)) {
  set_name("TvSwitchTile");
  // The casts are unchecked and rely on the trailing element being the event box built above, with
  // the switch as its direct child.
  switch_ = static_cast<Gtk::Switch*>(static_cast<Gtk::EventBox*>(content().get_children().back())->get_child());
  // Whatever moves the switch itself, it shows the tile's value.
  switch_->property_active().signal_changed().connect([this] {
    // Setting the switch back emits the signal once more, but by then both values agree and the
    // handler stops.
    if (switch_->get_active() != value_) switch_->set_active(value_);
  });
  // Set here and not passed to the base, since it uses members built after the base. A press
  // leaves value_ alone: with value_ false it calls onChanged(true), and the tile changes only
  // when the owner calls setValue(true).
  setPressAction([this] {
    if (onChanged_) {
      auto change = onChanged_;
      change(!value_);
    }
  });
}

void TvSwitchTile::setValue(bool value) {
  // The value must change before the switch does. In the other order, going from false to true,
  // the handler would find the switch at true against a stored false and turn it back. onChanged
  // is not called from here, so an owner may call this inside it.
  value_ = value;
  switch_->set_active(value);
}

TvNavTile::TvNavTile(std::string title, std::optional<std::string> subtitle, std::function<void()> onTap)
    : TvTile({.title = std::move(title),
              .subtitle = std::move(subtitle),
              .trailing = Gtk::manage(new IconGlyph("chevron_right", 28, &AppPalette::textMuted))},
             std::move(onTap), false) {
  set_name("TvNavTile");
}

TvActionTile::TvActionTile(std::string title, std::optional<std::string> subtitle, std::string icon,
                           std::function<void()> onTap, bool destructive)
    : TvTile({.title = std::move(title),
              .titleColour = destructive ? std::optional<PaletteColour>(&AppPalette::danger) : std::nullopt,
              .subtitle = std::move(subtitle),
              .trailing = Gtk::manage(new IconGlyph(std::move(icon), 26,
                                                    destructive ? PaletteColour(&AppPalette::danger)
                                                                : PaletteColour(&AppPalette::textPrimary)))},
             std::move(onTap), false) {
  // A destructive tile colours title and icon alike; otherwise the title colour is left empty and
  // the tile content falls back to textPrimary.
  set_name("TvActionTile");
}

// ---- TvChoicePage ----

TvChoicePage::TvChoicePage(std::string title, std::vector<Option> options)
    : header_(std::move(title)) {
  setBody(scroll_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_shadow_type(Gtk::SHADOW_NONE);
  // Replaces the 8 px the header set for itself, giving 20 px in total before the first tile.
  header_.set_margin_bottom(8 + 12);
  list_.pack_start(header_, Gtk::PACK_SHRINK);
  for (auto& option : options) {
    // The current flag is passed twice, as the selected mark and as autofocus, so the current tile
    // takes the focus when the page is first mapped. With no current option, no tile asks for it.
    auto* tile = Gtk::manage(new TvRadioTile(std::move(option.label), std::nullopt, option.current,
                                             std::move(option.choose), option.current));
    tile->set_margin_bottom(8);
    list_.pack_start(*tile, Gtk::PACK_SHRINK);
    // These pointers do not own the tiles; the list does, as their managed parent.
    tiles_.push_back(tile);
  }
  frame_.add(list_);
  scroll_.add(frame_);
  show_all_children();
}

}  // namespace qv
