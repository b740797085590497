/*
 * A settings row that runs saveReport when tapped and shows a spinner in place of its share icon
 * until that ends. press sets busy_ and collect clears it, so taps in between do nothing and one
 * row never runs two reports at once.
 */
#include "features/diagnostics/bug_report/bug_report_row.h"

#include "features/diagnostics/bug_report/bug_report.h"
#include "features/diagnostics/bug_report/bug_report_texts.h"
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
  stack->show_all();
  // Comes after show_all because a Gtk::Stack switches only to a child that is itself visible.
  stack->set_visible_child("idle");
  return stack;
}

}  // namespace

BugReportRow::BugReportRow(state::ProviderContainer& container, const Gtk::Widget& textsOf)
    : BugReportRow(container, textsOf, trailingStack()) {}

// Takes the stack as a parameter so that one pointer can go both to the base class as the trailing
// widget and into end_.
BugReportRow::BugReportRow(state::ProviderContainer& container, const Gtk::Widget& textsOf, Gtk::Stack* end)
    : SettingsNavRow({.icon = "bug_report",
                      .title = std::string(bugReportTexts.pick(appLOf(textsOf)).title),
                      .subtitle = std::string(bugReportTexts.pick(appLOf(textsOf)).subtitle),
                      .trailing = end,
                      .chevron = false}),
      container_(container),
      end_(end) {
  set_name("BugReportRow");
  setTap([this] { press(); });
}

void BugReportRow::press() {
  if (busy_) return;
  // Set before the spawn, since collect resets both the flag and the icon at its end.
  busy_ = true;
  end_->set_visible_child("busy");
  async::spawn(collect());
}

async::Future<void> BugReportRow::collect() {
  const WidgetRef ref(*this);
  auto saving = saveReport(*this, container_);
  co_await saving;
  // The row may have been rebuilt away meanwhile.
  if (!ref.get()) co_return;
  busy_ = false;
  ++finished_;
  end_->set_visible_child("idle");
}

}  // namespace qv
