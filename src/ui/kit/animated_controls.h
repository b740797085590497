#pragma once
// Small controls whose look moves on its own: the press-in of large pressable surfaces, a text
// whose characters roll when it changes, the typing dots, the shimmering placeholder box, the
// small turning ring, the pulsing status dot and the pop of a rating star. Each owns its
// drivers and stops them when it leaves the screen.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>

#include "platform/anim/animation_controller.h"
#include "platform/anim/curve.h"
#include "platform/async/timer.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/painters.h"
#include "ui/kit/palette_text.h"

namespace qv {

// ---- PressScale ----

// The scale a surface of the given size is drawn at while pressed with `depth` px: it shrinks
// by twice the depth across its longer side, at least 1.2 % and at most 6 %; 1 while the size
// is not known.
double pressedScale(double width, double height, double depth);

// Wraps a child that handles its own taps and only changes how it is drawn: a primary-button
// (or touch) press drives it to `pressedScale`, a release, cancel or a slide of more than
// 18 px drives it back, both with the quick spring. A second pointer during a press, other
// mouse buttons, a disabled wrapper and reduced motion leave it alone.
class PressScale : public AnimatedScaleBox {
 public:
  static constexpr double kSlop = 18.0;
  explicit PressScale(double depth = 4.0, bool enabled = true);
  ~PressScale() override;

  // The child handled by the wrapper (Gtk::Bin::add puts it inside the input layer).
  void setChild(Gtk::Widget& child);
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  void setDepth(double depth) { depth_ = depth; }
  double depth() const { return depth_; }
  bool pressed() const { return tracking_; }
  double targetScale() const { return target_; }
  anim::AnimationController& driver() { return *driver_; }

  // Forgets the pointer and springs back to 1.
  void releasePress();

 private:
  void onBegin(double x, double y);
  void onUpdate(double dx, double dy);
  void driveTo(double target);

  double depth_;
  bool enabled_;
  bool tracking_ = false;
  double target_ = 1.0;
  Gtk::EventBox input_;
  std::unique_ptr<anim::AnimationController> driver_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
};

// ---- RollingText ----

// Whether a change from `previous` to `next` rolls upward: both texts stripped to digits,
// comma, point, hyphen-minus and U+2212, then read as decimal numbers with "," as the point;
// up when either does not read or previous ≤ next.
bool rollsUpward(const std::string& previous, const std::string& next);

// One character position of a roll, aligned from the right.
struct RollingCell {
  std::string previous;  // "" when the old text is shorter
  std::string next;      // "" when the new text is shorter
  bool still = false;    // the two are equal: the new one is shown without motion
  // Opacity and vertical shift (share of the cell's height) of each character at the frame.
  double previousOpacity = 0, previousShift = 0;
  double nextOpacity = 1, nextShift = 0;
};

// The cells of a roll at curved progress t (0…1).
std::vector<RollingCell> rollingCells(const std::vector<std::string>& previous, const std::vector<std::string>& next,
                                      bool upward, double t);

class RollingText : public Gtk::DrawingArea {
 public:
  static constexpr std::chrono::milliseconds kDuration{320};
  static constexpr anim::Cubic kCurve{0.05, 0.7, 0.1, 1.0};

  explicit RollingText(std::string text = "", PaletteTextStyle style = {});
  // A different text (by value) rolls from the one given before it.
  void setText(std::string text);
  void setStyle(PaletteTextStyle style);
  const std::string& text() const { return text_; }
  const std::string& previousText() const { return previous_; }
  bool rolling() const;
  bool upward() const { return upward_; }
  // The cells drawn now: empty when the new text is drawn whole.
  std::vector<RollingCell> currentCells() const;
  anim::AnimationController& driver() { return *driver_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void on_style_updated() override;

 private:
  Glib::RefPtr<Pango::Layout> layoutOf(const std::string& text) const;
  void drawRoll(const Cairo::RefPtr<Cairo::Context>& cr);
  void updateSize();

  std::string text_;
  std::string previous_;
  std::vector<std::string> previousCells_;
  std::vector<std::string> nextCells_;
  bool upward_ = true;
  PaletteTextStyle style_;
  std::unique_ptr<anim::AnimationController> driver_;
};

// ---- TypingDots ----

struct TypingDotLook {
  double opacity = 0.6;
  double raise = 0;  // px upwards
};
// Dot j (0…2) at cycle value v (0…1).
TypingDotLook typingDotLook(double v, int j);

class TypingDots : public Gtk::DrawingArea {
 public:
  static constexpr std::chrono::milliseconds kCycle{1200};
  TypingDots();
  anim::AnimationController& driver() { return *driver_; }
  // What each dot looks like now (steady under reduced motion).
  TypingDotLook dotLook(int j) const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  std::unique_ptr<anim::AnimationController> driver_;
};

// ---- SkeletonBox ----

class SkeletonBox : public PainterView<SkeletonPainter> {
 public:
  static constexpr std::chrono::milliseconds kShimmer{900};
  // A width below 0 fills what the parent gives.
  SkeletonBox(double width, double height, double radius);
  anim::AnimationController& driver() { return *driver_; }

 protected:
  void on_map() override;
  void on_unmap() override;
  void on_style_updated() override;

 private:
  SkeletonPainter painterFor() const;
  double radius_;
  std::unique_ptr<anim::AnimationController> driver_;
};

// ---- MiniSpinner ----

class MiniSpinner : public TurnsBox {
 public:
  static constexpr std::chrono::milliseconds kTurn{900};
  explicit MiniSpinner(PaletteColour colour = &AppPalette::textMuted);
  void setColour(PaletteColour colour);
  anim::AnimationController& driver() { return *driver_; }

 protected:
  void on_map() override;
  void on_unmap() override;
  void on_style_updated() override;

 private:
  PaletteColour colour_;
  PainterView<SpinnerRingPainter> ring_;
  std::unique_ptr<anim::AnimationController> driver_;
};

// ---- StatusPulseDot ----

class StatusPulseDot : public Gtk::DrawingArea {
 public:
  static constexpr std::chrono::milliseconds kPulse{2000};
  static constexpr double kBox = 15;
  explicit StatusPulseDot(PaletteColour colour, bool active = false, double size = 7);
  void setColour(PaletteColour colour);
  void setActive(bool active);
  bool active() const { return active_; }
  bool pulsing() const { return driver_->isAnimating(); }
  anim::AnimationController& driver() { return *driver_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void sync();
  PaletteColour colour_;
  bool active_;
  double size_;
  std::unique_ptr<anim::AnimationController> driver_;
};

// ---- RatingStar ----

// What a rating star keeps between rebuilds: the last pulse count and one pending delay.
class RatingButtonState {
 public:
  static constexpr std::chrono::milliseconds kStagger{28};
  static constexpr double kPopFrom = 0.78;

  RatingButtonState(Gtk::Widget& owner, anim::AnimationController& scale, int pulseCount);
  // The star was rebuilt: a new pulse count of at least 1 on a filled star pops it after
  // (index − 1) × 28 ms, cancelling a pop still waiting; reduced motion never pops.
  void rebuilt(int index, bool filled, int pulseCount, bool reducedMotion);
  bool popPending() const { return delay_.isActive(); }
  int pops() const { return pops_; }

 private:
  void pop();
  Gtk::Widget* owner_;
  anim::AnimationController* scale_;
  int pulseCount_;
  async::Timer delay_;
  int pops_ = 0;
};

class RatingStar : public AnimatedScaleBox {
 public:
  RatingStar(int index, bool filled, double size, int pulseCount, PaletteColour colour, std::string label);
  // A rebuild with new parameters.
  void update(bool filled, int pulseCount, PaletteColour colour);
  int index() const { return index_; }
  bool filled() const { return filled_; }
  const RatingButtonState& state() const { return *state_; }
  anim::AnimationController& driver() { return *driver_; }

 private:
  void restyle(PaletteColour colour);
  int index_;
  bool filled_;
  double size_;
  IconGlyph glyph_;
  std::unique_ptr<anim::AnimationController> driver_;
  std::unique_ptr<RatingButtonState> state_;
};

}  // namespace qv
