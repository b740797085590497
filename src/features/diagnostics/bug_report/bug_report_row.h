#pragma once
// The settings row "Collect a bug report": a share icon at its end while idle, and a tap
// saves the report (its toasts tell the user where); while the report is collected a small
// spinner takes the icon's place and taps do nothing.

#include <gtkmm/stack.h>

#include "platform/async/future.h"
#include "platform/state/state.h"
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

}  // namespace qv
