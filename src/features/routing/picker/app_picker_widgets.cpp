/*
 * Builds the widgets both pickers put together: the action banner, an application's row, section
 * headers, the list that makes its entries on demand, the footer and the failure view. Data enters
 * through the constructors or setEntries(), and the user's choices leave through callbacks, so
 * nothing here reads or changes the routing profile. A row reports its box through onChanged,
 * whether the box or the row around it was pressed. The banner gets its words and colours only
 * once it stands in a window.
 */
#include "features/routing/picker/app_picker_widgets.h"

#include <gtkmm/button.h>

#include "features/routing/picker/picker_texts.h"
#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/pieces/rule_action_style.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/scan/scan_files.h"
#include "platform/async/errors.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"

namespace qv {

// ---- CategoryActionBanner ----

CategoryActionBanner::CategoryActionBanner(RuleAction action, const PickerTexts& texts)
    : action_(action),
      texts_(texts),
      headline_("", {.size = 14, .weight = 600}),
      description_("", {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}) {
  // The labels are still empty here: their words depend on the interface language, and
  // on_hierarchy_changed() fills them in.
  set_name("CategoryActionBanner");
  setInsets(14, 12);
  icon_ = Gtk::manage(new RuleActionIcon(action, 34));
  icon_->set_valign(Gtk::ALIGN_START);
  headline_.set_xalign(0);
  headline_.set_line_wrap(true);
  description_.set_xalign(0);
  description_.set_line_wrap(true);
  column_.pack_start(headline_, Gtk::PACK_SHRINK);
  column_.pack_start(description_, Gtk::PACK_SHRINK);
  row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
  show_all();
}

// GTK calls this on leaving a window as well as on entering one. get_toplevel() returns the
// topmost ancestor even when that is no window, so get_is_toplevel() decides whether the palette
// and the language can be looked up.
void CategoryActionBanner::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TintedSurface::on_hierarchy_changed(previousToplevel);
  if (!get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  const auto& palette = paletteOf(*this);
  const auto style = ruleActionStyle(action_, palette, appLOf(*this));
  setLook({.fill = PaletteColour(actionTint(style, palette, 0.08)),
           .outline = PaletteColour(style.colour).withOpacity(0.3),
           .radius = 14});
  // With a label "Block" this reads "Checked apps: block"; the space after the colon belongs to
  // the text itself.
  headline_.setText(std::string(texts_.checkedApps) + lowerCased(style.label));
  description_.setText(style.description);
}

// ---- AppPickerRow ----

AppPickerRow::AppPickerRow(Gtk::Widget& icon, AppPickerRowContent content)
    : content_(std::move(content)),
      title_(content_.title, {.size = 14.5, .weight = 600}),
      subtitle_(content_.subtitle, {.size = 12.5, .lineHeight = 1.3, .colour = &AppPalette::textMuted}) {
  set_name("AppPickerRow");
  // The event box still receives presses but paints no background over what lies behind the row.
  set_visible_window(false);
  row_.set_margin_start(16);
  row_.set_margin_end(16);
  row_.set_margin_top(8);
  row_.set_margin_bottom(8);
  row_.pack_start(icon, Gtk::PACK_SHRINK);
  column_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_single_line_mode(true);
  subtitle_.set_xalign(0);
  // A row that can be chosen keeps its subtitle to one line, to fit kHeight (64). One that cannot
  // be chosen explains why, so it may take two lines and is listed at kTallHeight (84).
  if (content_.onChanged) {
    subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle_.set_single_line_mode(true);
  } else {
    subtitle_.set_line_wrap(true);
    // GTK applies the line limit only to a label that both wraps and ellipsizes, so these three
    // calls belong together.
    subtitle_.set_lines(2);
    subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  }
  if (content_.tooltip) subtitle_.set_tooltip_text(*content_.tooltip);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  if (content_.onChanged) {
    checkbox_ = std::make_unique<Gtk::CheckButton>();
    checkbox_->set_valign(Gtk::ALIGN_CENTER);
    // Set before the signal is connected: otherwise building a ticked row would report a change
    // nobody made.
    checkbox_->set_active(content_.ticked);
    checkbox_->signal_toggled().connect([this] { content_.onChanged(checkbox_->get_active()); });
    row_.pack_start(*checkbox_, Gtk::PACK_SHRINK);
  }
  add(row_);
}

// set_active() emits "toggled", so onChanged runs from the handler connected in the constructor
// and must not be called here too. Only the primary button flips the box, but every release ends
// here, also on a row without a box.
bool AppPickerRow::on_button_release_event(GdkEventButton* event) {
  // A press anywhere on a row that can be chosen flips its box, as a press on the box does.
  if (event->button == 1 && checkbox_) checkbox_->set_active(!checkbox_->get_active());
  return true;
}

// ---- PickerSectionHeader, AppPickerList, footer ----

PickerSectionHeader::PickerSectionHeader(std::string text)
    : PaletteLabel(std::move(text), {.size = 12.5, .weight = 600, .letterSpacing = 0.2, .colour = &AppPalette::textSecondary}) {
  set_name("PickerSectionHeader");
  set_xalign(0);
  set_valign(Gtk::ALIGN_END);
  set_margin_start(20);
  set_margin_end(20);
  set_margin_bottom(6);
  set_ellipsize(Pango::ELLIPSIZE_END);
}

// The base is constructed before entries_ exists, so these functions may touch it only when the
// list asks later, not while the base is being built.
AppPickerList::AppPickerList()
    : WindowedList({.count = [this] { return entries_.size(); },
                    .height = [this](std::size_t i, int) { return entries_[i].height; },
                    .build = [this](std::size_t i) { return entries_[i].build(); }}) {
  set_name("AppPickerList");
}

// The entries are replaced before reload(), since the list's count, heights and builders all read
// entries_ by index.
void AppPickerList::setEntries(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  reload();
}

// Returns a managed widget that belongs to the container it is added to. At kFooterHeight (64) the
// margins of 8 and 12 leave 44 for the button.
Gtk::Widget* addByNameFooter(const PickerTexts& texts, std::function<void()> action) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->set_name("AddByNameFooter");
  auto* button = Gtk::manage(new Gtk::Button());
  button->get_style_context()->add_class("qv-text-button");
  auto* label = Gtk::manage(new PaletteLabel(std::string(texts.addByNameFooter), {.size = 13.5, .weight = 600}));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  button->add(*label);
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->set_margin_top(8);
  button->set_margin_bottom(12);
  button->signal_clicked().connect(std::move(action));
  box->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

// ---- AppListLoadError ----

AppListLoadError::AppListLoadError(const PickerTexts& texts, std::exception_ptr error, std::function<void()> retry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      title_(std::string(texts.loadError), {.size = 15, .weight = 600}),
      detail_(async::errorMessage(error), {.size = 13, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}) {
  // The error is turned into text in the initializer list and not kept. Its length is unknown, so
  // the detail is cut after three lines to keep "Retry" in reach.
  set_name("AppListLoadError");
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_start(24);
  set_margin_end(24);
  auto* glyph = Gtk::manage(new IconGlyph("apps_outage", 32, &AppPalette::textMuted));
  pack_start(*glyph, Gtk::PACK_SHRINK);
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  title_.set_line_wrap(true);
  pack_start(title_, Gtk::PACK_SHRINK);
  detail_.set_justify(Gtk::JUSTIFY_CENTER);
  detail_.set_line_wrap(true);
  detail_.set_lines(3);
  detail_.set_ellipsize(Pango::ELLIPSIZE_END);
  pack_start(detail_, Gtk::PACK_SHRINK);
  retry_ = Gtk::manage(new Gtk::Button());
  retry_->set_name("AppListRetry");
  retry_->get_style_context()->add_class("qv-text-button");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->pack_start(*Gtk::manage(new IconGlyph("refresh", 18)), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new PaletteLabel(std::string(texts.retry), {.size = 14, .weight = 600})), Gtk::PACK_SHRINK);
  retry_->add(*row);
  retry_->set_halign(Gtk::ALIGN_CENTER);
  retry_->signal_clicked().connect(std::move(retry));
  pack_start(*retry_, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace qv
