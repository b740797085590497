#pragma once
// The two controls that save the report: the settings row "Collect a bug report" (a share
// icon at its end, a small spinner while the report is collected) and the connection check's
// "Save the report" button of guest mode, which saves with the self-test summary as the
// report's preamble. Each keeps its own busy flag; presses while busy do nothing.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/stack.h>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/settings_rows.h"

namespace qv {

class BugReportRow : public SettingsNavRow {
 public:
  BugReportRow(state::ProviderContainer& container, const Gtk::Widget& textsOf);
  bool busy() const { return busy_; }
  // The report has been saved or has failed (every tap that started one counts).
  int finished() const { return finished_; }

 private:
  BugReportRow(state::ProviderContainer& container, const Gtk::Widget& textsOf, Gtk::Stack* end);
  void press();
  async::Future<void> collect();

  state::ProviderContainer& container_;
  Gtk::Stack* end_;
  bool busy_ = false;
  int finished_ = 0;
};

// A full-width secondary button with a share icon, a small progress ring in its place while
// busy.
class SaveReportButton : public KitButton {
 public:
  SaveReportButton(state::ProviderContainer& container, std::function<std::optional<std::string>()> summary,
                   const Gtk::Widget& textsOf);
  bool busy() const { return busy_; }
  int finished() const { return finished_; }
  const std::string& labelText() const { return label_.plainText(); }

 protected:
  void refreshLook() override;

 private:
  void start();
  async::Future<void> save();

  state::ProviderContainer& container_;
  std::function<std::optional<std::string>()> summary_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Stack mark_;
  IconGlyph icon_;
  Spinner spinner_;
  PaletteLabel label_;
  bool busy_ = false;
  int finished_ = 0;
};

}  // namespace qv
