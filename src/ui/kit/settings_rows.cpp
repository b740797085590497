/*
 * Builds settings rows and containers from GTK widgets and turns clicks on them into owner
 * callbacks. The clickable rows derive from TappableRow, which decides from press and release
 * events what counts as a tap and runs one stored action; the row's content is packed inside it,
 * and a switch in the row handles its own clicks. Values go in through a constructor or setter and
 * come back out as a requested new value, while the row's stored value stays as it was until the
 * owner acts. Switches get their initial state before their change handler is connected, so
 * building a row reports nothing.
 */
#include "ui/kit/settings_rows.h"

#include <algorithm>

#include <atkmm/object.h>
#include <gdkmm/cursor.h>
#include <gtkmm/menuitem.h>

#include "platform/async/launch.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/haptics.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/links.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

PaletteTextStyle rowTitleStyle() { return {.size = 13.5, .weight = 500, .letterSpacing = -0.1}; }

// Shared setup for labels that may run over several lines. The order of the calls doesn't matter,
// but the width cap counts only together with wrapping: it limits the natural width the label asks
// for, and the label still fills a wider row.
void wrapping(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  // Breaks between words where it can, and inside a word that is longer than the line, so one
  // unbroken string can't force the row wider.
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // A long text wraps rather than widening the window.
  label.set_max_width_chars(40);
}

// The row's texts and its switch read as one control to assistive technology.
void nameForAccessibility(Gtk::Widget& widget, const std::string& name, const std::optional<std::string>& description) {
  // Without a description, whatever description the accessible object already has is left in place
  // rather than cleared.
  if (auto atk = widget.get_accessible()) {
    atk->set_name(name);
    if (description) atk->set_description(*description);
  }
}

// The switch shows the flip until the owner passes the new value back; a switch without an
// action is drawn disabled, so it can't be flipped.
void wireSwitch(Gtk::Switch& toggle, bool value, const std::function<void(bool)>& onChanged) {
  toggle.set_valign(Gtk::ALIGN_CENTER);
  // Set before the handler below is connected, since set_active() emits the property change and
  // would otherwise report the initial value as a user's flip.
  toggle.set_active(value);
  toggle.set_sensitive(static_cast<bool>(onChanged));
  // The handler lives in the toggle's own signal, so the captured reference goes no further than
  // the toggle itself. The callback is captured by copy and stays the one given here.
  toggle.property_active().signal_changed().connect([&toggle, onChanged] {
    if (!onChanged) return;
    tapHaptic();
    onChanged(toggle.get_active());
  });
}

}  // namespace

// ---- SettingsRowLayout ----

SettingsRowLayout::SettingsRowLayout(SettingsRowLayoutContent content)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      icon_(content.icon, 18, content.iconColour.value_or(PaletteColour(&AppPalette::textMuted))),
      title_(content.title, content.titleStyle.value_or(rowTitleStyle())) {
  set_name("SettingsRowLayout");
  // The 48 px minimum counts the insets, which GTK keeps outside the size request.
  set_size_request(-1, std::max(0, 48 - 2 * content.insetV));
  // These margins complete the minimum height: an inset of 12 gives a request of 24, and 24 + 12 +
  // 12 = 48; an inset of 6 gives 36 + 6 + 6 = 48. An inset above 24 would make the request
  // negative, hence the floor of 0, and the row is then taller than 48.
  set_margin_start(14);
  set_margin_end(14);
  set_margin_top(content.insetV);
  set_margin_bottom(content.insetV);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  icon_.set_margin_end(14);
  pack_start(icon_, Gtk::PACK_SHRINK);

  wrapping(title_);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.set_hexpand(true);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  // A subtitle element wins when both it and a subtitle text are given; subtitle_ then stays null,
  // as it does when there is neither.
  if (content.subtitleElement) {
    texts_.pack_start(*content.subtitleElement, Gtk::PACK_SHRINK);
  } else if (content.subtitle) {
    subtitle_ = Gtk::manage(new PaletteLabel(*content.subtitle, {.size = 11.5, .lineHeight = 1.3, .colour = &AppPalette::textMuted}));
    wrapping(*subtitle_);
    texts_.pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  bool first = true;
  for (Gtk::Widget* trailing : content.trailing) {
    if (!trailing) continue;
    trailing->set_valign(Gtk::ALIGN_CENTER);
    // Only the first non-null trailing widget gets the 8 px gap, replacing any start margin it
    // had. Later ones keep the margin their creator set, so the spacing between trailing widgets
    // is the caller's business.
    if (first) trailing->set_margin_start(8);
    first = false;
    pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  show_all();
}

// ---- TappableRow ----

namespace {

// Presses on the row's switch reach the switch, not the row.
bool onPassThrough(GdkEvent* event, Gtk::Widget* passThrough) {
  // Finds the widget whose window received the event and accepts the pass-through widget itself or
  // anything inside it. With no pass-through set, every press belongs to the row.
  if (!passThrough) return false;
  GtkWidget* target = gtk_get_event_widget(event);
  GtkWidget* through = passThrough->gobj();
  return target && (target == through || gtk_widget_is_ancestor(target, through));
}

}  // namespace

TappableRow::TappableRow(std::function<void()> tap) : tap_(std::move(tap)) {
  // A window of its own carries the clickable cursor; it draws nothing, so the row stays
  // transparent over its card.
  set_visible_window(true);
  set_app_paintable(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
}

// Changes the action and the cursor together. Before the row is realized there is no window to put
// a cursor on, and on_realize() then picks the cursor from the action held at that time. An empty
// cursor makes the window use its parent's.
void TappableRow::setTap(std::function<void()> tap) {
  tap_ = std::move(tap);
  if (auto window = get_window())
    window->set_cursor(tap_ ? Gdk::Cursor::create(get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
}

// Runs the action directly, without the button and position tests of the event handlers; without
// an action it does nothing.
void TappableRow::tap() {
  if (tap_) tap_();
}

// The base class creates the window, so its handler must run before the cursor can be set.
void TappableRow::on_realize() {
  Gtk::EventBox::on_realize();
  if (tap_ && get_window()) get_window()->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
}

// Only arms the row; the action waits for the release. GTK sends a double click as two plain
// presses plus an extra double-press event, and the type test passes that extra one on, so a
// double click taps twice, not three times.
bool TappableRow::on_button_press_event(GdkEventButton* event) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !tap_ ||
      onPassThrough(reinterpret_cast<GdkEvent*>(event), passThrough_))
    return Gtk::EventBox::on_button_press_event(event);
  pressed_ = true;
  return true;
}

bool TappableRow::on_button_release_event(GdkEventButton* event) {
  // Cleared on the release of any button, before the other tests, so an old press can't pair with
  // a later release. A secondary button let go while the primary is still down therefore cancels
  // the tap.
  const bool pressed = std::exchange(pressed_, false);
  if (event->button != 1 || !tap_ || !pressed) return Gtk::EventBox::on_button_release_event(event);
  // A release dragged off the row is no tap.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() && event->y < get_allocated_height();
  // The bounds include 0 and exclude the size: in a row 300 px wide, x = 299 taps and x = 300
  // doesn't. The release is consumed either way, since its press was the row's.
  if (inside) tap();
  return true;
}

// ---- SettingsNavRow ----

namespace {

// Copies what it needs from the content, so the constructor can still read the title and subtitle
// afterwards. A chevron after a trailing widget gets its own 6 px gap; a chevron alone is the
// first trailing widget, and SettingsRowLayout gives it 8 px.
SettingsRowLayoutContent navLayout(SettingsNavRowContent& c) {
  std::vector<Gtk::Widget*> trailing;
  if (c.trailing) trailing.push_back(c.trailing);
  if (c.chevron) {
    auto* chevron = Gtk::manage(new IconGlyph("chevron_right", 18, &AppPalette::textMuted));
    chevron->set_name("qv-chevron");
    if (c.trailing) chevron->set_margin_start(6);
    trailing.push_back(chevron);
  }
  return {.icon = c.icon, .iconColour = c.iconColour, .title = c.title, .titleStyle = c.titleStyle,
          .subtitle = c.subtitle, .subtitleElement = c.subtitleElement, .trailing = std::move(trailing), .insetV = 12};
}

}  // namespace

SettingsNavRow::SettingsNavRow(SettingsNavRowContent content)
    : TappableRow(content.tap), chevron_(content.chevron), layout_(navLayout(content)) {
  set_name("SettingsNavRow");
  add(layout_);
  // The name goes on the row itself, because here the whole row is the control; the switch rows
  // name their switch instead.
  nameForAccessibility(*this, content.title, content.subtitle);
  show_all();
}

// ---- SwitchRow ----

SwitchRow::SwitchRow(std::string title, std::string subtitle, bool value, ChangeAction onChanged)
    : TappableRow({}),
      value_(value),
      title_(title, rowTitleStyle()),
      subtitle_(subtitle, {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}) {
  set_name("SwitchRow");
  setPassThrough(&switch_);
  row_.set_margin_top(2);
  row_.set_margin_bottom(2);
  wrapping(title_);
  wrapping(subtitle_);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_hexpand(true);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  // Set before connecting, so the initial value doesn't reach onSwitchFlipped().
  switch_.set_active(value_);
  switch_.property_active().signal_changed().connect([this] { onSwitchFlipped(); });
  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(switch_, Gtk::PACK_SHRINK);
  add(row_);
  // Stores the action, sets the switch's sensitivity and installs the row's tap in one go; the
  // base was built without a tap, so the row is inert up to here.
  setChangeAction(std::move(onChanged));
  refreshAccessibleName();
  show_all();
}

// Compares with the switch, not with the old value_, because the two differ after a user's flip.
// Say value_ is false and the user flips to true: setValue(true) only updates value_, while
// setValue(false) refuses the change and moves the switch back.
void SwitchRow::setValue(bool value) {
  value_ = value;
  if (switch_.get_active() == value) return;
  // set_active() calls onSwitchFlipped() before it returns; the flag makes that call return at
  // once, so the owner's own update isn't reported back to it.
  settingSwitch_ = true;
  switch_.set_active(value);
  settingSwitch_ = false;
}

void SwitchRow::setTitle(std::string title) {
  if (title == title_.plainText()) return;
  title_.setText(std::move(title));
  refreshAccessibleName();
}

void SwitchRow::setSubtitle(std::string subtitle) {
  if (subtitle == subtitle_.plainText()) return;
  subtitle_.setText(std::move(subtitle));
  refreshAccessibleName();
}

// The action must be stored first, because enabled() reads it for both lines below. The tap
// installed on the row looks up onChanged_ and value_ at click time, and leaves the switch alone:
// it moves when the owner calls setValue().
void SwitchRow::setChangeAction(ChangeAction onChanged) {
  onChanged_ = std::move(onChanged);
  switch_.set_sensitive(enabled());
  setTap(enabled() ? std::function<void()>([this] {
    tapHaptic();
    auto change = onChanged_;  // the action may replace this row's action
    change(!value_);
  })
                   : std::function<void()>());
}

void SwitchRow::onSwitchFlipped() {
  if (settingSwitch_) return;
  // A disabled switch can still be flipped from code through toggle(). With no action to report
  // to, it is put back to value_, and setValue()'s flag stops this handler from running again for
  // that.
  if (!onChanged_) {
    setValue(value_);
    return;
  }
  // The switch shows the flip until the owner passes the new value back.
  tapHaptic();
  auto change = onChanged_;
  change(switch_.get_active());
}

// The switch carries both texts as its name and description, so this must follow each change of
// either label.
void SwitchRow::refreshAccessibleName() {
  nameForAccessibility(switch_, title_.plainText(), subtitle_.plainText());
}

// ---- IconSwitchRow ----

IconSwitchRow::IconSwitchRow(IconSwitchRowContent content)
    : TappableRow(content.onChanged ? std::function<void()>([this] {
        tapHaptic();
        onChanged_(!value_);
      })
                                    : std::function<void()>()),
      value_(content.value),
      onChanged_(std::move(content.onChanged)),
      switch_(Gtk::manage(new Gtk::Switch())),
      layout_({.icon = content.icon, .title = content.title, .subtitle = content.subtitle, .trailing = {switch_}, .insetV = 6}) {
  set_name("IconSwitchRow");
  // The row's tap and the switch report separately: a click beside the switch sends the negation
  // of value_, a click on it sends the switch's new state. The pass-through keeps one click from
  // doing both. value_ is fixed at construction here.
  setPassThrough(switch_);
  wireSwitch(*switch_, value_, onChanged_);
  add(layout_);
  nameForAccessibility(*switch_, content.title, content.subtitle);
  show_all();
}

// ---- ChoiceRowBase ----

ChoiceRowBase::ChoiceRowBase(std::string icon, std::string title, std::vector<std::string> labels,
                             std::optional<std::size_t> current, std::function<void(std::size_t)> onChosen)
    : TappableRow([this] { toggleMenu(); }), onChosen_(std::move(onChosen)) {
  set_name("ChoiceRow");
  // An index past the end counts as no current option: no label is shown and no item gets a
  // visible check.
  if (current && *current < labels.size()) shown_ = labels[*current];
  std::vector<Gtk::Widget*> trailing;
  if (shown_) {
    auto* label = Gtk::manage(new PaletteLabel(*shown_, {.size = 13.5, .colour = &AppPalette::textSecondary}));
    label->set_name("qv-choice-label");
    label->set_margin_end(4);
    trailing.push_back(label);
  }
  trailing.push_back(Gtk::manage(new IconGlyph("unfold_more", 16, &AppPalette::textMuted)));
  // Built here rather than in the initializer list because its trailing widgets depend on shown_,
  // which is settled only in the body.
  layout_.emplace(SettingsRowLayoutContent{.icon = std::move(icon), .title = title, .trailing = std::move(trailing), .insetV = 12});
  add(*layout_);

  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto* item = Gtk::manage(new Gtk::MenuItem());
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    // Every item keeps the check's room, so the labels line up.
    const bool chosen = current && *current == i;
    box->pack_start(*Gtk::manage(new IconGlyph("check", 18,
                                               PaletteColour(&AppPalette::textPrimary).withOpacity(chosen ? 1.0 : 0.0))),
                    Gtk::PACK_SHRINK);
    box->pack_start(*Gtk::manage(new PaletteLabel(labels[i], {.size = 13.5})), Gtk::PACK_SHRINK);
    item->add(*box);
    // Reports the index even when that option is already the current one. ChoiceRow turns the
    // index back into its value; the label in the row doesn't change by itself.
    item->signal_activate().connect([this, i] {
      if (onChosen_) onChosen_(i);
    });
    menu_.append(*item);
    items_.push_back(item);
  }
  // For a GtkMenu this shows the items but not the menu itself, so menuOpen() is still false
  // afterwards.
  menu_.show_all();
  // The menu opens from the row's start, moved in past the icon and a little up.
  g_object_set(menu_.gobj(), "rect-anchor-dx", 46, "rect-anchor-dy", -6, nullptr);
  nameForAccessibility(*this, title, shown_);
  show_all();
}

// The menu is attached to the row on its first opening, so a row that was never opened has nothing
// to detach. Detaching here ends the link while the row still exists.
ChoiceRowBase::~ChoiceRowBase() {
  if (menu_.get_attach_widget()) menu_.detach();
}

bool ChoiceRowBase::menuOpen() const { return menu_.get_visible(); }

// A click on the row while the menu is up closes it. Otherwise the menu is attached once,
// repainted, and placed by the room left in the window.
void ChoiceRowBase::toggleMenu() {
  if (menuOpen()) {
    menu_.popdown();
    return;
  }
  if (!menu_.get_attach_widget()) menu_.attach_to_widget(*this);
  // The items take the row's palette, as it is now (the theme may have changed since the last
  // opening): their window is not inside the row's scope.
  repaintPaletteBelow(menu_);
  // Over the row, from its start (moved as the constructor set): down from its top where the
  // window has the room below, else up from its bottom, so that it stays inside the window and
  // off the tab bar's rows when it can. The row has a window of its own, which GTK would count
  // its offset in twice: the rectangle is given in the toplevel's coordinates instead.
  Gtk::Widget* top = get_toplevel();
  // Without a real toplevel window or a common ancestor there are no toplevel coordinates to work
  // with, so the menu is placed against the row widget, always opening downwards.
  int rowX = 0, rowY = 0;
  if (top == nullptr || !top->get_is_toplevel() || !top->get_window() ||
      !translate_coordinates(*top, 0, 0, rowX, rowY)) {
    menu_.popup_at_widget(this, Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST, nullptr);
    return;
  }
  // The menu's height: its items' (an unshown menu reports none of its own) and its frame.
  constexpr int kMenuFrame = 16;
  int height = kMenuFrame;
  for (Gtk::MenuItem* item : items_) {
    int minimum = 0, natural = 0;
    item->get_preferred_height(minimum, natural);
    height += natural;
  }
  // The 6 is the upward shift set in the constructor. In a window 600 px high, two items of 32 px
  // give a height of 16 + 64 = 80: a row at y = 500 needs 574 and opens down, one at y = 540 needs
  // 614 and opens up.
  const bool roomBelow = rowY - 6 + height <= top->get_allocated_height();
  // The menu's start edge lands 46 px in from this rectangle's: the layout's 14 px margin, the 18
  // px icon and its 14 px gap, which is where the title begins.
  const GdkRectangle rect{rowX, rowY, get_allocated_width(), get_allocated_height()};
  const auto gravity = roomBelow ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_SOUTH_WEST;
  gtk_menu_popup_at_rect(menu_.gobj(), top->get_window()->gobj(), &rect, gravity, gravity, nullptr);
}

void ChoiceRowBase::on_unmap() {
  // Leaving the screen closes the menu without choosing.
  if (menuOpen()) menu_.popdown();
  TappableRow::on_unmap();
}

// ---- SecretValueRow ----

std::string SecretValueRow::shownValue(const std::string& value, bool masked) {
  if (!masked) return value;
  // Counts characters, not bytes, so an accented letter gives one dot. Five characters give five
  // dots, twenty give kMaxDots (16), and an empty value gives none.
  const std::size_t characters = static_cast<std::size_t>(g_utf8_strlen(value.c_str(), static_cast<gssize>(value.size())));
  std::string dots;
  for (std::size_t i = 0; i < std::min(characters, kMaxDots); ++i) dots += "•";
  return dots;
}

SecretValueRow::SecretValueRow(SecretValueRowContent content)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), value_(std::move(content.value)), masked_(content.masked) {
  set_name("SecretValueRow");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* label = Gtk::manage(new PaletteLabel(content.label, {.size = 12.5, .colour = &AppPalette::textMuted}));
  label->set_xalign(0);
  column->pack_start(*label, Gtk::PACK_SHRINK);
  figure_ = Gtk::manage(new MonoFigure(shownValue(value_, content.masked), {.size = 12.5, .weight = 500, .letterSpacing = 0}));
  figure_->set_halign(Gtk::ALIGN_START);
  column->pack_start(*figure_, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  if (content.statusIcon) {
    auto* status = Gtk::manage(new IconGlyph(*content.statusIcon, 15, &AppPalette::textMuted));
    status->set_valign(Gtk::ALIGN_CENTER);
    status->set_margin_end(6);
    pack_start(*status, Gtk::PACK_SHRINK);
  }
  const auto iconButton = [this](Gtk::Button& button, const std::string& icon) {
    clearButtonChrome(button, true);
    button.set_valign(Gtk::ALIGN_CENTER);
    button.add(*Gtk::manage(new IconGlyph(icon, 18, &AppPalette::textSecondary)));
    pack_start(button, Gtk::PACK_SHRINK);
  };
  if (content.onToggleMask) {
    reveal_ = Gtk::manage(new Gtk::Button());
    reveal_->set_name("qv-reveal");
    // The icon shows what a click will do, not the present state. The click only calls the owner;
    // masked_ and the figure keep what the constructor gave them.
    iconButton(*reveal_, content.masked ? "visibility" : "visibility_off");
    reveal_->signal_clicked().connect([toggle = content.onToggleMask] { toggle(); });
  }
  copy_.set_name("qv-copy");
  iconButton(copy_, "content_copy");
  copy_.signal_clicked().connect([this] { copy(); });
  // Needs reveal_ to be settled, since it labels that button only if there is one. The row has no
  // parent yet, so on_hierarchy_changed() does this again once it is placed.
  applyTexts();
  show_all();
}

void SecretValueRow::applyTexts() {
  const auto tooltip = [](Gtk::Button& button, const std::string& text) {
    button.set_tooltip_text(text);
    nameForAccessibility(button, text, std::nullopt);
  };
  const KitTexts& texts = kitTextsOf(*this);
  if (reveal_) tooltip(*reveal_, std::string(masked_ ? texts.showPassword : texts.hidePassword));
  tooltip(copy_, std::string(texts.copy));
}

// The text table is looked up through the widget's surroundings, so moving the row under another
// toplevel may change the tooltips and accessible names.
void SecretValueRow::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

const std::string& SecretValueRow::shownText() const { return figure_->text(); }

void SecretValueRow::copy() {
  // The full value goes to the clipboard, never the dots; the toast shows only if the row is
  // still on screen once the write has finished.
  async::spawn(copyWithToast(*this, value_, std::string(kitTextsOf(*this).copied)));
}

// ---- LabeledField ----

LabeledField::LabeledField(std::string label, Gtk::Widget& field)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), label_(std::move(label), rowTitleStyle()) {
  set_name("LabeledField");
  wrapping(label_);
  label_.set_valign(Gtk::ALIGN_CENTER);
  field.set_valign(Gtk::ALIGN_CENTER);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  // Packed from the end, so the field stays at the row's edge while the label takes, and wraps
  // within, the width that is left.
  pack_end(field, Gtk::PACK_SHRINK);
  show_all();
}

// ---- SettingsNote ----

SettingsNote::SettingsNote(std::string text)
    : PaletteLabel(std::move(text), {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}) {
  set_name("SettingsNote");
  wrapping(*this);
}

// ---- SettingsCard ----

SettingsCard::SettingsCard(const std::vector<Gtk::Widget*>& children) : DividedCard(children, kDividerIndent) {
  set_name("SettingsCard");
}

// ---- SettingsGroup ----

SettingsGroup::SettingsGroup(std::optional<std::string> caption, const std::vector<Gtk::Widget*>& children)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("SettingsGroup");
  set_hexpand(true);
  if (caption) {
    caption_ = Gtk::manage(new MonoCaption(*caption));
    caption_->set_xalign(0);
    caption_->set_margin_start(4);
    caption_->set_margin_end(4);
    caption_->set_margin_bottom(8);
    pack_start(*caption_, Gtk::PACK_SHRINK);
  }
  // Must exist before the loop below, because addRow() packs into it. Null children are skipped,
  // so a caller can leave a conditional row in its list.
  rows_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* surface = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surface),
                                                 .outline = PaletteColour(&AppPalette::border), .radius = 20}));
  surface->setInsets(14, 12);
  surface->add(*rows_);
  pack_start(*surface, Gtk::PACK_SHRINK);
  for (Gtk::Widget* child : children)
    if (child) addRow(*child);
  show_all();
}

// Also works after construction. It shows the row itself but not hidden widgets inside it, so a
// row added later must have shown its own content.
void SettingsGroup::addRow(Gtk::Widget& row) {
  rows_->pack_start(row, Gtk::PACK_SHRINK);
  row.show();
}

// ---- TitledBlock ----

TitledBlock::TitledBlock(std::string title, const std::vector<Gtk::Widget*>& children)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      title_(std::move(title), {.size = 13.5, .weight = 500, .colour = &AppPalette::textSecondary}),
      icon_("expand_more", 18, &AppPalette::textSecondary) {
  set_name("TitledBlock");
  set_hexpand(true);
  clearButtonChrome(button_);
  buttonRow_.set_margin_start(8);
  buttonRow_.set_margin_end(8);
  buttonRow_.pack_start(title_, Gtk::PACK_SHRINK);
  buttonRow_.pack_start(icon_, Gtk::PACK_SHRINK);
  button_.add(buttonRow_);
  button_.set_halign(Gtk::ALIGN_START);
  button_.set_margin_top(6);
  button_.signal_clicked().connect([this] { setExpanded(!expanded_); });
  pack_start(button_, Gtk::PACK_SHRINK);
  body_.set_margin_top(8);
  for (Gtk::Widget* child : children)
    if (child) body_.pack_start(*child, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);
  // Shows the children while the body still accepts show_all(). The flag set next keeps the block
  // collapsed when a container around it, such as SettingsGroup, calls show_all() on its contents.
  show_all();
  body_.set_no_show_all(true);
  body_.hide();
}

void TitledBlock::setExpanded(bool expanded) {
  expanded_ = expanded;
  icon_.setText(expanded ? "expand_less" : "expand_more");
  if (expanded) {
    // show_all() does nothing on a widget with this flag set, so it has to be cleared before the
    // body can open.
    body_.set_no_show_all(false);
    body_.show_all();
  } else {
    body_.hide();
  }
}

}  // namespace qv
