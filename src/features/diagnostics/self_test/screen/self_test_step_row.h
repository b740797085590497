#pragma once
// One row of the connection check's "What was checked": the status mark (a spinner while the
// step runs), the step's label and under it the plain explanation or the measured detail.

#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include "features/diagnostics/self_test/self_test_types.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

class SelfTestStepRow : public Gtk::Box {
 public:
  SelfTestStepRow(const SelfTestRow& row, std::optional<SelfTestVerdict> verdict,
                  const std::vector<std::string>& interceptors, AppLanguage language);
  // The status the mark is drawn as.
  SelfTestStatus shownStatus() const { return shown_; }
  const std::string& label() const { return label_.plainText(); }
  // None when nothing is shown under the label.
  std::optional<std::string> text() const;

 private:
  SelfTestStatus shown_;
  Gtk::Stack mark_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel label_;
  PaletteLabel detail_;
};

}  // namespace qv
