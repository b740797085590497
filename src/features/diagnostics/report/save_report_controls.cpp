/*
 * Two controls that start saving the diagnostics report and show a spinner in place of the share
 * icon until it ends. A press sets the busy flag, changes the mark and spawns a coroutine; that
 * awaits saveReport and, if the widget still exists, clears the flag, counts the finish and
 * restores the icon.
 */
#include "features/diagnostics/report/save_report_controls.h"

#include "features/diagnostics/report/delivery_texts.h"
#include "features/diagnostics/report/save_report.h"
#include "platform/async/launch.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/spinner.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

Gtk::Stack* trailingStack() {
  auto* stack = Gtk::manage(new Gtk::Stack());
  stack->set_valign(Gtk::ALIGN_CENTER);
  stack->add(*Gtk::manage(new IconGlyph("share", 20, &AppPalette::textMuted)), "idle");
  auto* spinner = Gtk::manage(new Spinner(18, 2, PaletteColour(&AppPalette::textMuted)));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  stack->add(*spinner, "busy");
  // GtkStack switches only to a child that is itself visible, so the children are shown before
  // "idle" is chosen.
  stack->show_all();
  stack->set_visible_child("idle");
  return stack;
}

}  // namespace

// ---- BugReportRow ----

BugReportRow::BugReportRow(state::ProviderContainer& container, const Gtk::Widget& textsOf)
    : BugReportRow(container, textsOf, trailingStack()) {}

// The public constructor makes the stack first and delegates here, because one pointer has two
// uses: the base class takes it as the trailing widget and end_ keeps it for switching marks.
BugReportRow::BugReportRow(state::ProviderContainer& container, const Gtk::Widget& textsOf, Gtk::Stack* end)
    : SettingsNavRow({.icon = "bug_report",
                      .title = std::string(deliveryTexts.pick(appLOf(textsOf)).rowTitle),
                      .subtitle = std::string(deliveryTexts.pick(appLOf(textsOf)).rowSubtitle),
                      .trailing = end,
                      .chevron = false}),
      container_(container),
      end_(end) {
  set_name("BugReportRow");
  setTap([this] { press(); });
}

void BugReportRow::press() {
  if (busy_) return;
  // Set before the coroutine is spawned, so a second press finds it whatever point the first save
  // has reached.
  busy_ = true;
  end_->set_visible_child("busy");
  async::spawn(collect());
}

async::Future<void> BugReportRow::collect() {
  // Taken while the row surely exists; after the await, members may be touched only once this
  // reference has been checked.
  const WidgetRef ref(*this);
  auto saving = saveReport(*this, container_, std::nullopt);
  co_await saving;
  // The row may have been rebuilt away meanwhile.
  if (!ref.get()) co_return;
  busy_ = false;
  ++finished_;
  end_->set_visible_child("idle");
}

// ---- SaveReportButton ----

SaveReportButton::SaveReportButton(state::ProviderContainer& container,
                                   std::function<std::optional<std::string>()> summary, const Gtk::Widget& textsOf)
    : KitButton([this] { start(); }),
      container_(container),
      summary_(std::move(summary)),
      icon_("share", 18),
      spinner_(16, 2, PaletteColour(&AppPalette::textPrimary)),
      label_(std::string(deliveryTexts.pick(appLOf(textsOf)).saveButton), {.size = 13.5, .weight = 600}) {
  set_name("SaveReportButton");
  set_hexpand(true);
  surface_.setInsets(20, 0);
  surface_.set_size_request(-1, 48);
  mark_.add(icon_, "idle");
  mark_.add(spinner_, "busy");
  // Both marks get the same room, so the label does not shift when the icon and the smaller
  // spinner change places.
  mark_.set_homogeneous(true);
  mark_.set_valign(Gtk::ALIGN_CENTER);
  row_.set_halign(Gtk::ALIGN_CENTER);
  row_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(mark_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  surface_.add(row_);
  show_all_children();
  refreshLook();
}

// Derives the whole look from busy_ alone, so it can be called again at will; the constructor
// calls it after showing the children, which the stack needs for switching.
void SaveReportButton::refreshLook() {
  set_sensitive(!busy_);
  mark_.set_visible_child(busy_ ? static_cast<Gtk::Widget&>(spinner_) : static_cast<Gtk::Widget&>(icon_));
  surface_.setLook({.outline = PaletteColour(&AppPalette::borderStrong), .outlineWidth = 1, .radius = 999});
  surface_.set_opacity(busy_ ? 0.6 : 1.0);
}

void SaveReportButton::start() {
  if (busy_) return;
  busy_ = true;
  refreshLook();
  async::spawn(save());
}

async::Future<void> SaveReportButton::save() {
  const WidgetRef ref(*this);
  // The summary is asked for at the press, not when the button is made; an empty function counts
  // as no summary.
  auto saving = saveReport(*this, container_, summary_ ? summary_() : std::nullopt);
  co_await saving;
  if (!ref.get()) co_return;
  busy_ = false;
  ++finished_;
  refreshLook();
}

}  // namespace qv
