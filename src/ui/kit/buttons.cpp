/*
 * Implements the kit's clickable controls on one base that owns the action and a tinted surface. A
 * click goes through press(), which checks that the button may act, runs the beforeAction hook and
 * then calls the action. Appearance is derived from state in one place, refreshLook: setters store
 * their value and call it, and it sets sensitivity, fill, outline and label colour together.
 * Concrete constructors call refreshLook last, once the members it touches exist. The labelled
 * buttons add a step, with refreshLook handing the colours to applyLook. Popover entries stand
 * apart as plain Gtk buttons wired straight to their callback.
 */
#include "ui/kit/buttons.h"

#include <numbers>

#include "ui/kit/badges.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/haptics.h"

namespace qv {

namespace {
// Shared by construction and applyLook, so that a change of state alters only the label's colour
// and never its size or weight.
PaletteTextStyle buttonLabelStyle(PaletteColour colour) {
  return {.size = 13.5, .weight = 600, .colour = colour};
}
}  // namespace

void clearButtonChrome(Gtk::Button& button, bool round) {
  button.set_relief(Gtk::RELIEF_NONE);
  // The palette's sheet styles the class; the theme's sheet above it leaves the class alone.
  button.get_style_context()->add_class(kChromelessButtonClass);
  if (round) button.get_style_context()->add_class("qv-round-tap");
}

// ---- KitButton ----

KitButton::KitButton(std::function<void()> action) : action_(std::move(action)) {
  get_style_context()->add_class("qv-kit-button");
  clearButtonChrome(*this);
  add(surface_);
  // Clicks are routed through press() instead of the action itself, so the guards there hold for
  // them and a later setAction needs no reconnecting.
  signal_clicked().connect([this] { press(); });
}

// An empty function is allowed and means "no action"; refreshLook then shows the button as
// disabled or inert, according to its kind.
void KitButton::setAction(std::function<void()> action) {
  action_ = std::move(action);
  refreshLook();
}

// A refused press leaves no trace: the checks come before the counter, the hook and the action.
// is_sensitive also takes the ancestors into account, so a button inside an insensitive container
// does nothing either.
void KitButton::press() {
  if (!action_ || withheld() || !is_sensitive()) return;
  ++presses_;
  beforeAction();
  auto action = action_;  // the action may replace this button's action
  action();
}

// Runs when the button gains or loses its toplevel, so a look worked out while it stood outside a
// window is worked out again inside one.
void KitButton::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Button::on_hierarchy_changed(previousToplevel);
  refreshLook();
}

// ---- BusyLabelButton ----

BusyLabelButton::BusyLabelButton(std::string label, std::function<void()> action, bool busy)
    : KitButton(std::move(action)),
      label_(std::move(label), buttonLabelStyle(&AppPalette::textPrimary)),
      spinner_(18, 2, PaletteColour(&AppPalette::textPrimary)),
      busy_(busy) {
  set_hexpand(true);
  surface_.setInsets(20, 0);
  surface_.set_size_request(-1, 48);
  // Lets a long label shorten with an ellipsis instead of forcing the button wider.
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  labelRow_.set_halign(Gtk::ALIGN_CENTER);
  labelRow_.pack_start(label_, Gtk::PACK_SHRINK);
  stack_.add(labelRow_, "label");
  stack_.add(spinner_, "busy");
  // A homogeneous stack reserves room for the larger of its two pages, so switching between label
  // and spinner does not resize the button.
  stack_.set_homogeneous(true);
  stack_.set_valign(Gtk::ALIGN_CENTER);
  surface_.add(stack_);
  // refreshLook is left to the derived constructors, because it calls applyLook and a virtual call
  // from here would not reach their overrides.
  show_all_children();
}

void BusyLabelButton::setBusy(bool busy) {
  busy_ = busy;
  refreshLook();
}

void BusyLabelButton::setIcon(const std::string& name) {
  // The old icon may already be out of the row, when the spinner has its place, hence the parent
  // check before removing it.
  if (icon_ && icon_->get_parent()) labelRow_.remove(*icon_);
  icon_ = std::make_unique<IconGlyph>(name, 18, label_.textStyle().colour);
  // While the spinner shows, the new icon is only stored; setIconSpinning(false) packs it later.
  if (!iconSpinner_) {
    labelRow_.pack_start(*icon_, Gtk::PACK_SHRINK);
    // pack_start appends after the label, so the icon has to be moved to the front.
    labelRow_.reorder_child(*icon_, 0);
    icon_->show();
  }
  refreshLook();
}

void BusyLabelButton::setIconSpinning(bool spinning) {
  // Repeating the current state must do nothing: a second false would find no spinner to remove,
  // and a second true would try to take out an icon that is no longer in the row.
  if (spinning == iconSpinning()) return;
  if (!spinning) {
    // The row has to let go of the spinner before the owning pointer destroys it.
    labelRow_.remove(*iconSpinner_);
    iconSpinner_.reset();
    if (icon_) {
      // The icon returns in the current colour, since refreshLook restyles it even while it is out
      // of the row.
      labelRow_.pack_start(*icon_, Gtk::PACK_SHRINK);
      labelRow_.reorder_child(*icon_, 0);
      icon_->show();
    }
    return;
  }
  // Taken out rather than hidden, so that showing the whole button again leaves it out.
  if (icon_) labelRow_.remove(*icon_);
  iconSpinner_ = std::make_unique<Spinner>(16, 2, label_.textStyle().colour);
  iconSpinner_->set_valign(Gtk::ALIGN_CENTER);
  labelRow_.pack_start(*iconSpinner_, Gtk::PACK_SHRINK);
  labelRow_.reorder_child(*iconSpinner_, 0);
  iconSpinner_->show();
}

// The button is enabled only with an action and while not busy, so setting busy blocks clicks
// without discarding the action, and clearing it brings the button back.
void BusyLabelButton::refreshLook() {
  const bool enabled = hasAction() && !busy_;
  set_sensitive(enabled);
  // The casts give both branches one type, as the conditional cannot pick between references to
  // two unrelated widget classes.
  stack_.set_visible_child(busy_ ? static_cast<Gtk::Widget&>(spinner_) : static_cast<Gtk::Widget&>(labelRow_));
  applyLook(enabled);
  // This has to follow applyLook, which sets the label colour copied here; done earlier, the icon
  // would keep the colour of the previous state. Only the colour is replaced, so size and icon
  // font stay.
  if (icon_) {
    PaletteTextStyle style = icon_->textStyle();
    style.colour = label_.textStyle().colour;
    icon_->setStyle(style);
  }
}

// ---- PrimaryButton / SecondaryButton ----

PrimaryButton::PrimaryButton(std::string label, std::function<void()> action, bool busy)
    : BusyLabelButton(std::move(label), std::move(action), busy) {
  set_name("PrimaryButton");
  refreshLook();
}

// Busy arrives here as not enabled, so the fill turns to surfaceHigh and the spinner, drawn in
// textPrimary, stands out; on the enabled fill it would have the same colour as its ground.
void PrimaryButton::applyLook(bool enabled) {
  surface_.setLook({.fill = enabled ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::surfaceHigh),
                    .radius = 999});
  label_.setStyle(buttonLabelStyle(enabled ? PaletteColour(&AppPalette::background)
                                           : PaletteColour(&AppPalette::textMuted)));
}

SecondaryButton::SecondaryButton(std::string label, std::function<void()> action, bool busy)
    : BusyLabelButton(std::move(label), std::move(action), busy) {
  set_name("SecondaryButton");
  refreshLook();
}

void SecondaryButton::applyLook(bool enabled) {
  // Disabled: the toolkit's way of greying, the whole button at a lower opacity.
  surface_.setLook({.outline = PaletteColour(&AppPalette::borderStrong), .outlineWidth = 1, .radius = 999});
  label_.setStyle(buttonLabelStyle(&AppPalette::textPrimary));
  // A busy button keeps full opacity so that its spinner is not dimmed; 0.5 is left for a button
  // that is idle and has no action.
  surface_.set_opacity(enabled || busy() ? 1.0 : 0.5);
}

// ---- RoundIconButton ----

RoundIconButton::RoundIconButton(std::string icon, std::string tooltip, std::function<void()> action)
    : KitButton(std::move(action)), icon_(std::move(icon), 20) {
  set_name("RoundIconButton");
  set_tooltip_text(tooltip);
  // The button holds only an icon, so the tooltip doubles as the name read by assistive tools.
  if (auto accessible = get_accessible()) accessible->set_name(tooltip);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  surface_.set_size_request(40, 40);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  surface_.add(icon_);
  show_all_children();
  refreshLook();
}

// Called from press() after its guards, so a refused press gives no feedback.
void RoundIconButton::beforeAction() { tapHaptic(); }

void RoundIconButton::refreshLook() {
  const bool enabled = hasAction();
  set_sensitive(enabled);
  // The radius of 20 is half the 40 px size request, which makes the surface a circle.
  surface_.setLook({.fill = PaletteColour(&AppPalette::surface),
                    .outline = enabled ? PaletteColour(&AppPalette::borderStrong) : PaletteColour(&AppPalette::border),
                    .radius = 20});
  // setStyle takes a whole style, so the family is read back from the current one; without it the
  // glyph would lose its icon font.
  icon_.setStyle({.size = 20, .colour = enabled ? PaletteColour(&AppPalette::textPrimary)
                                                : PaletteColour(&AppPalette::textFaint),
                  .family = icon_.textStyle().family});
}

// ---- DialogActionButton ----

DialogActionButton::DialogActionButton(std::string label, std::function<void()> action, bool destructive)
    : KitButton(std::move(action)), label_(std::move(label)), destructive_(destructive) {
  set_name("DialogActionButton");
  surface_.setInsets(14, 6);
  // A size request is a minimum: short labels still get a 64 by 36 target, and longer ones widen
  // it.
  surface_.set_size_request(64, 36);
  label_.set_valign(Gtk::ALIGN_CENTER);
  surface_.add(label_);
  show_all_children();
  refreshLook();
}

void DialogActionButton::refreshLook() {
  set_sensitive(hasAction());
  // Without an action (a field of the dialog is invalid) it is drawn disabled: faint, whatever
  // its kind.
  const PaletteColour colour = !hasAction() ? PaletteColour(&AppPalette::textFaint)
                               : destructive_ ? PaletteColour(&AppPalette::danger)
                                              : PaletteColour(&AppPalette::textPrimary);
  label_.setStyle({.size = 13.5, .weight = 700, .colour = colour});
}

// ---- SelectionDot ----

SelectionDot::SelectionDot(bool selected) : selected_(selected) {
  set_size_request(18, 18);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

void SelectionDot::setSelected(bool selected) {
  // Avoids a redraw when nothing changes, as when every option of a group is told its state again.
  if (selected == selected_) return;
  selected_ = selected;
  queue_draw();
}

bool SelectionDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  return drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    const double ring = selected_ ? 1.6 : 1.2;
    // The radius allows for half the line width, so the outer edge lies at 9 in both states and
    // fits the 18 px box: 8.2 with the 1.6 ring, 8.4 with the 1.2 ring.
    const double r = 9.0 - ring / 2;
    cr->arc(cx, cy, r, 0, 2 * std::numbers::pi);
    if (selected_) {
      setSourceArgb(cr, p.overlay);
      // Keeps the circle as the current path for the ring stroked below.
      cr->fill_preserve();
    }
    setSourceArgb(cr, selected_ ? p.inverseFill : p.borderStrong);
    cr->set_line_width(ring);
    cr->stroke();
    if (selected_) {
      // The inner disc ends at 4 and the selected ring begins at 7.4, which leaves a band of 3.4
      // px showing the overlay.
      cr->arc(cx, cy, 4, 0, 2 * std::numbers::pi);
      setSourceArgb(cr, p.inverseFill);
      cr->fill();
    }
  });
}

// ---- OptionRow ----

OptionRow::OptionRow(Content content, std::function<void()> action)
    : KitButton(std::move(action)),
      content_(std::move(content)),
      dot_(content_.selected),
      title_(content_.title, {.size = 15, .weight = 600, .letterSpacing = -0.1}) {
  // The dot and the title are initialised from content_, so it has to be declared before them.
  set_name("OptionRow");
  set_hexpand(true);
  surface_.setInsets(14, 12);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  if (content_.subtitle) {
    auto* sub = Gtk::manage(new PaletteLabel(*content_.subtitle, {.size = 11.5, .colour = &AppPalette::textMuted}));
    sub->set_xalign(0);
    sub->set_line_wrap(true);
    column_.pack_start(*sub, Gtk::PACK_SHRINK);
  }
  column_.set_valign(Gtk::ALIGN_CENTER);
  // The spacing of 0 is given explicitly to override the -0.02 em a figure has by default.
  trailing_ = Gtk::manage(new MonoFigure(content_.trailing, {.size = 15, .weight = 600, .letterSpacing = 0}));
  trailing_->set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(dot_, Gtk::PACK_SHRINK);
  // The text column takes the spare width, which pushes the trailing figure to the far end of the
  // row.
  row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(*trailing_, Gtk::PACK_SHRINK);
  surface_.add(row_);
  show_all_children();
  refreshLook();
}

// The flag is stored in content_, where refreshLook reads it; the dot keeps its own copy and must
// be told separately.
void OptionRow::setSelected(bool selected) {
  content_.selected = selected;
  dot_.setSelected(selected);
  refreshLook();
}

void OptionRow::beforeAction() { tapHaptic(); }

void OptionRow::refreshLook() {
  // Inert without an action, but never greyed: the row still reads as content.
  set_sensitive(true);
  // Without an action the row is skipped by keyboard focus, and press() ignores clicks on it
  // because the action is empty.
  set_can_focus(hasAction());
  if (content_.selected) {
    surface_.setLook({.fill = PaletteColour(&AppPalette::surfaceHigh),
                      .outline = PaletteColour(&AppPalette::inverseFill),
                      .outlineWidth = 1.6,
                      .radius = 14});
  } else {
    surface_.setLook({.fill = PaletteColour(&AppPalette::surfaceRaised),
                      .outline = PaletteColour(&AppPalette::border),
                      .outlineWidth = 1,
                      .radius = 14});
  }
}

// ---- OptionChip ----

OptionChip::OptionChip(std::string label, bool selected, std::function<void()> action)
    : KitButton(std::move(action)), label_(std::move(label)), selected_(selected) {
  set_name("OptionChip");
  set_halign(Gtk::ALIGN_START);
  surface_.setInsets(14, 9);
  surface_.add(label_);
  show_all_children();
  refreshLook();
}

void OptionChip::setSelected(bool selected) {
  selected_ = selected;
  refreshLook();
}

// Selection inverts the chip: fill textPrimary with text in background. The outline stays at 1 px
// and takes the fill's colour, so the edge keeps the same width in both states.
void OptionChip::refreshLook() {
  set_sensitive(hasAction());
  surface_.setLook({.fill = selected_ ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::surfaceHigh),
                    .outline = selected_ ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::border),
                    .outlineWidth = 1,
                    .radius = 14});
  label_.setStyle({.size = 13.5,
                   .weight = 600,
                   .letterSpacing = -0.1,
                   .colour = selected_ ? PaletteColour(&AppPalette::background) : PaletteColour(&AppPalette::textPrimary)});
}

// Returns a managed button, so the caller has to put it in a container, which then owns it.
Gtk::Button* popoverMenuEntry(const std::string& icon, const std::string& text, PaletteColour colour,
                              std::function<void()> chosen) {
  auto* button = Gtk::manage(new Gtk::Button());
  clearButtonChrome(*button);
  button->get_style_context()->add_class("qv-pointer-cursor");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_start(14);
  row->set_margin_end(18);
  row->set_margin_top(10);
  row->set_margin_bottom(10);
  row->pack_start(*Gtk::manage(new IconGlyph(icon, 20, colour)), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 14, .weight = 500, .colour = colour}));
  label->set_xalign(0);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  // Connected directly, without the empty-action check of press(), so chosen must be callable.
  button->signal_clicked().connect(std::move(chosen));
  // Shows the entry with its row, icon and label, so the caller need not do so for each part.
  button->show_all();
  return button;
}

}  // namespace qv
