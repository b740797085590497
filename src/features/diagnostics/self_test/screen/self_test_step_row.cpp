/*
 * Builds one line of the check's list: a mark for the step's status on the left, the step's name
 * beside it and, when there is something to say, a muted detail below. The status is settled once
 * in the constructor, where one kind of warning is shown as passed, and the mark follows that
 * shown status. The row has no way here to change afterwards; a new status means a new row.
 * Whether the detail was packed is also what `text()` reports later.
 */
#include "features/diagnostics/self_test/screen/self_test_step_row.h"

#include "features/diagnostics/self_test/self_test_step_list.h"

namespace qv {

namespace {

// The colour is a pointer to a palette member rather than a colour, so one mark serves both the
// light and the dark palette.
struct Mark {
  const char* icon;
  Argb AppPalette::* colour;
};

// Running has no icon name because the constructor puts a spinner there instead. The return after
// the switch covers a value outside the enumerators; with no default case, a compiler can still
// warn when a new status is not handled.
Mark markOf(SelfTestStatus status) {
  switch (status) {
    case SelfTestStatus::pending: return {"radio_button_unchecked", &AppPalette::textMuted};
    case SelfTestStatus::running: return {"", &AppPalette::textMuted};
    case SelfTestStatus::pass: return {"check_circle", &AppPalette::success};
    case SelfTestStatus::warn: return {"error", &AppPalette::warning};
    case SelfTestStatus::fail: return {"cancel", &AppPalette::danger};
    case SelfTestStatus::skipped: return {"remove_circle_outline", &AppPalette::textMuted};
  }
  return {"radio_button_unchecked", &AppPalette::textMuted};
}

}  // namespace

// A filters row at warn counts as passed only while the verdict is healthy: under tunnelDead, or
// with no verdict yet, it keeps its warning. `shown_` holds the result and the row passed in is
// not altered.
SelfTestStepRow::SelfTestStepRow(const SelfTestRow& row, std::optional<SelfTestVerdict> verdict,
                                 const std::vector<std::string>& interceptors, AppLanguage language)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      // Other platforms' filters at warn under a healthy verdict are no finding of their own.
      shown_(row.id == SelfTestStepId::filters && row.status == SelfTestStatus::warn &&
                     verdict == SelfTestVerdict::healthy
                 ? SelfTestStatus::pass
                 : row.status),
      label_(std::string(selfTestStepLabel(row.id, language)), {.size = 14, .weight = 500}),
      detail_("", {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}) {
  set_name("SelfTestStepRow");
  set_margin_start(14);
  set_margin_end(14);
  set_margin_top(10);
  set_margin_bottom(10);
  // Taken from `shown_`, not `row.status`, so a filters warning that was lowered gets the green
  // check as well.
  const Mark mark = markOf(shown_);
  if (shown_ == SelfTestStatus::running) {
    auto* spinner = Gtk::manage(new Spinner(16, 2, PaletteColour(mark.colour)));
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    mark_.add(*spinner, "running");
  } else {
    mark_.add(*Gtk::manage(new IconGlyph(mark.icon, 20, PaletteColour(mark.colour))), "icon");
  }
  // Fixed at 22 by 22 so that the 16 px spinner and the 20 px icon take the same room, and the
  // name does not shift when a step finishes.
  mark_.set_size_request(22, 22);
  mark_.set_valign(Gtk::ALIGN_START);
  pack_start(mark_, Gtk::PACK_SHRINK);
  label_.set_xalign(0);
  label_.set_line_wrap(true);
  label_.set_max_width_chars(40);
  texts_.pack_start(label_, Gtk::PACK_SHRINK);
  // Works from the original row, so a lowered status does not reach the detail's wording. With no
  // text the label is never packed, which leaves no empty line and is what `text()` relies on.
  if (const auto text = selfTestRowText(row, language, interceptors)) {
    detail_.setText(*text);
    detail_.set_xalign(0);
    detail_.set_line_wrap(true);
    // Allows a break inside a word, since details can hold long unbroken pieces such as addresses
    // that would otherwise widen the row.
    detail_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    detail_.set_max_width_chars(44);
    texts_.pack_start(detail_, Gtk::PACK_SHRINK);
  }
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// A detail without a parent was never packed, so having no detail gives nullopt rather than an
// empty string.
std::optional<std::string> SelfTestStepRow::text() const {
  if (detail_.get_parent() == nullptr) return std::nullopt;
  return detail_.plainText();
}

}  // namespace qv
