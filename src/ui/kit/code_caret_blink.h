#pragma once
// The caret of the one-time code boxes: it blinks while the field waits for characters and
// stands still otherwise, fully visible when animations are off.

#include <chrono>
#include <cstddef>

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/overlay.h>

#include "platform/anim/animation_controller.h"
#include "ui/kit/palette_text.h"

namespace qv {

inline constexpr std::chrono::milliseconds kCodeCaretHalfCycle{600};

struct CodeCaretFacts {
  bool hasFocus = false;
  bool enabled = true;
  std::size_t textLength = 0;
  std::size_t codeLength = 0;
  bool animationsDisabled = false;
};

// Focused, enabled and not yet full.
bool shouldCodeCaretBlink(const CodeCaretFacts& facts);

// Starts, holds or stops the caret driver (0…1, its opacity) by the facts: blinking it repeats
// forward and back, 600 ms each way, unless it already runs; with animations off it stops at
// 1; when it should not blink it stops where it is.
void updateCodeCaretBlink(anim::AnimationController& caret, const CodeCaretFacts& facts);

// The line under the code boxes: an empty 23 px box, or the error text 10 px below the boxes,
// in danger, centred; the two cross-fade linearly over 150 ms (at once with reduced motion).
// The error shows only while the error-visible flag is set and there is an error text.
class CodeErrorLine : public Gtk::Overlay {
 public:
  static constexpr std::chrono::milliseconds kFade{150};
  static constexpr int kHeight = 23;
  CodeErrorLine();
  void setError(std::optional<std::string> text);
  void setErrorVisible(bool visible);
  // Typing a longer code hides the error until it is set visible again.
  void textChanged(std::size_t previousLength, std::size_t length);
  bool errorVisible() const { return visible_; }
  bool showingError() const { return target_ > 0.5; }
  // 0: the empty box, 1: the error text.
  double crossFade() const { return fade_->value(); }
  const PaletteLabel& errorLabel() const { return label_; }

 protected:
  // As tall as the empty box, or as the error text 10 px down while that text shows or fades.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  void sync();
  Gtk::Box spacer_;
  PaletteLabel label_;
  std::optional<std::string> error_;
  bool visible_ = false;
  double target_ = 0;
  std::unique_ptr<anim::AnimationController> fade_;
};

}  // namespace qv
