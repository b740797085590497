/*
 * Decides when the code input's caret blinks and runs the error line beneath the code. The error's
 * text and its visibility flag are set separately, and both lead to one routine that compares the
 * wanted state with the current fade and starts a fade if they differ. The line reserves a fixed
 * height and grows beyond it only while an error is showing or fading.
 */
#include "ui/kit/code_caret_blink.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/anim/repeat_simulation.h"
#include "ui/kit/motion.h"

namespace qv {

// A full field has no next position to mark, so with 6 of 6 characters the caret rests.
bool shouldCodeCaretBlink(const CodeCaretFacts& f) { return f.hasFocus && f.enabled && f.textLength < f.codeLength; }

void updateCodeCaretBlink(anim::AnimationController& caret, const CodeCaretFacts& facts) {
  if (!shouldCodeCaretBlink(facts)) {
    if (caret.isAnimating()) caret.stop();
    return;
  }
  if (facts.animationsDisabled) {
    caret.setValue(1.0);
    return;
  }
  // A running blink is left alone, so calling this on every change does not restart its rhythm.
  if (caret.isAnimating()) return;
  caret.animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kCodeCaretHalfCycle, true, caret.value()));
}

CodeErrorLine::CodeErrorLine() : label_("", {.size = 13.5, .colour = &AppPalette::danger}) {
  // The spacer holds the minimum height while the label lies over it, so the layout below does not
  // jump when a short error appears.
  spacer_.set_size_request(-1, kHeight);
  add(spacer_);
  label_.set_halign(Gtk::ALIGN_CENTER);
  label_.set_valign(Gtk::ALIGN_START);
  label_.set_margin_top(10);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  label_.set_line_wrap(true);
  label_.set_opacity(0);
  add_overlay(label_);
  set_overlay_pass_through(label_, true);
  fade_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{.duration = kFade});
  fade_->signalValueChanged().connect([this] {
    // Read before the opacity is overwritten. The height depends on whether the label shows, not
    // on how strongly, so a step from 0.4 to 0.3 needs no new layout but one to 0 does.
    const bool wasShowing = label_.get_opacity() > 0;
    label_.set_opacity(fade_->value());
    if (wasShowing != (fade_->value() > 0)) queue_resize();
  });
  show_all_children();
}

void CodeErrorLine::setError(std::optional<std::string> text) {
  error_ = std::move(text);
  sync();
}

void CodeErrorLine::setErrorVisible(bool visible) {
  visible_ = visible;
  sync();
}

void CodeErrorLine::textChanged(std::size_t previousLength, std::size_t length) {
  // Typing hides the error, deleting does not: going from 3 to 4 characters hides it, from 4 to 3
  // leaves it.
  if (length > previousLength && visible_) {
    visible_ = false;
    sync();
  }
}

void CodeErrorLine::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // Before the first allocation there is no real width to wrap the text at, so 320 px stands in.
  get_preferred_height_for_width_vfunc(get_allocated_width() > 1 ? get_allocated_width() : 320, minimum, natural);
}

void CodeErrorLine::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = kHeight;
  // Both must be zero: the target alone makes room as a fade-in begins, and the value keeps it
  // until a fade-out ends.
  if (target_ <= 0 && fade_->value() <= 0) return;
  int labelMin = 0;
  int labelNat = 0;
  label_.get_preferred_height_for_width(width, labelMin, labelNat);
  natural = std::max(kHeight, label_.get_margin_top() + labelNat);
  minimum = std::max(kHeight, label_.get_margin_top() + labelMin);
}

void CodeErrorLine::sync() {
  const bool show = visible_ && error_ && !error_->empty();
  // The text stays while it fades out; a new error replaces it at once.
  if (show) label_.setText(*error_);
  const double target = show ? 1.0 : 0.0;
  if (target != target_) queue_resize();
  // Already there or on the way, so a repeated call does not restart the fade.
  if (target == target_ && (fade_->isAnimating() || fade_->value() == target)) return;
  target_ = target;
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kFade));
  if (d.count() == 0) {
    fade_->setValue(target);
  } else {
    // Only the remaining distance is timed: if the full fade took 200 ms, turning back at 0.25
    // towards 1 would take 150 ms.
    const auto share = std::chrono::milliseconds(static_cast<long>(std::lround(d.count() * std::abs(target - fade_->value()))));
    if (target > fade_->value()) {
      fade_->animateTo(target, share);
    } else {
      fade_->animateBack(target, share);
    }
  }
}

}  // namespace qv
