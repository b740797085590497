/*
 * Runs two countdowns on one-second periodic timers taken from a given clock. The resend one
 * stores its number and lowers it by one a tick, telling listeners. The link one stores only the
 * expiry time and works out what is left from the clock on every refresh, so a late tick does not
 * make it drift.
 */
#include "auth/controls/countdowns.h"

#include <fmt/format.h>

#include "auth/controls/auth_texts.h"
#include "ui/kit/fonts.h"

namespace qv {

ResendCountdown::~ResendCountdown() { timer_.cancel(); }

void ResendCountdown::setValue(int value) {
  if (value == value_) return;
  value_ = value;
  notifyListeners();
}

// Going from 1 to 0 notifies first and cancels after. The check reads the value again, so a
// listener that restarts the countdown at 0 keeps its new timer.
void ResendCountdown::tick() {
  setValue(value_ - 1);
  if (value_ < 1) timer_.cancel();
}

// The old timer is cancelled before the value changes, so two never count together. After disposal
// this returns at once, which also makes a stop leave the value as it is.
void startResendCountdown(ResendCountdown& countdown, int seconds) {
  if (countdown.disposed_) return;
  countdown.timer_.cancel();
  countdown.setValue(seconds < 0 ? 0 : seconds);
  if (countdown.value_ > 0)
    countdown.timer_ = async::Timer::periodic(std::chrono::seconds(1), [&countdown] { countdown.tick(); }, *countdown.clock_);
}

void stopResendCountdown(ResendCountdown& countdown) { startResendCountdown(countdown, 0); }

void disposeResendCountdown(ResendCountdown& countdown) {
  countdown.timer_.cancel();
  countdown.disposed_ = true;
}

std::chrono::seconds countdownRemaining(async::WallTime deadline, async::WallTime now) {
  if (deadline <= now) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(deadline - now);
}

std::optional<std::string> linkValidityTimeText(std::chrono::seconds remaining) {
  const auto s = remaining.count();
  // Both ends matter: 900 s gives "15:00", while 901 s and 0 s give none.
  if (s <= 0 || s > LinkValidityCountdown::kShownFrom.count()) return std::nullopt;
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

LinkValidityCountdown::LinkValidityCountdown(async::WallTime expiry, std::function<void()> onExpired,
                                             async::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), expiry_(expiry), onExpired_(std::move(onExpired)), clock_(&clock) {
  set_name("LinkValidityCountdown");
  icon_.set_markup(fmt::format("<span font_family=\"{}\" size=\"{}\">schedule</span>", kIconFontFamily, 15 * PANGO_SCALE));
  icon_.get_style_context()->add_class("qv-text-muted");
  text_.get_style_context()->add_class("qv-text-secondary");
  text_.set_single_line_mode(true);
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(text_, Gtk::PACK_SHRINK);
  set_halign(Gtk::ALIGN_CENTER);
  // Keeps a parent's show_all from revealing the empty line; refresh() alone decides visibility,
  // so the two labels are shown by hand below.
  set_no_show_all(true);
  icon_.show();
  text_.show();
  restartSecondTicker();
  refresh();
}

void LinkValidityCountdown::setExpiry(async::WallTime expiry) {
  if (expiry == expiry_) return;
  expiry_ = expiry;
  expired_ = false;
  // Needed because the ticker is cancelled once an expiry has been reported.
  restartSecondTicker();
  refresh();
}

void LinkValidityCountdown::restartSecondTicker() {
  timer_.cancel();
  timer_ = async::Timer::periodic(std::chrono::seconds(1), [this] { onTick(); }, *clock_);
}

void LinkValidityCountdown::onTick() {
  refresh();
  if (!expired_ && countdownRemaining(expiry_, clock_->now()).count() == 0) {
    // Flag and timer are settled before the callback, so a setExpiry() made inside it is not
    // undone afterwards.
    expired_ = true;
    timer_.cancel();
    if (onExpired_) onExpired_();
  }
}

std::string LinkValidityCountdown::shownText() const {
  const auto time = linkValidityTimeText(countdownRemaining(expiry_, clock_->now()));
  if (!time) return "";
  return std::string(authTextsOf(*this).linkValidFor) + *time;
}

void LinkValidityCountdown::refresh() {
  const std::string shown = shownText();
  // Tabular figures, so the line does not jitter as the seconds change.
  text_.set_markup(fmt::format("<span font_features=\"tnum\">{}</span>", Glib::Markup::escape_text(shown).raw()));
  set_visible(!shown.empty());
}

void LinkValidityCountdown::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  refresh();
}

}  // namespace qv
